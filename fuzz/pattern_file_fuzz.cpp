// The pattern data file reader on arbitrary bytes.
#include "fuzz_common.h"
#include "engine/pattern_file.h"
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static char* real = ofs_make_filename("3:/fuzz.kalpat", 1);
	FILE* f = real ? fopen(real, "wb") : nullptr;
	if (!f) return 0;
	fwrite(data, 1, size, f);
	fclose(f);
	int x = 0, y = 0;
	kalder_pattern_event* cells = kalder_load_pattern_data("3:/fuzz.kalpat", &x, &y);
	if (cells) {
		// Every cell the sizes promise must be there.
		uint8_t sum = 0;
		size_t n = (size_t)x * (size_t)y;
		for (size_t i = 0; i < n; i++) sum ^= cells[i].note;
		__asm__ volatile("" : : "r"(sum));
		omem_free(cells);
	}
	return 0;
}
