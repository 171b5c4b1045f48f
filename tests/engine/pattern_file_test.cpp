// The "KLDRPATD" pattern data file: round trips, short and malformed files.
#include "base/omem.h"
#include "engine/pattern_file.h"
#include "support/test_env.h"
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {
// Builds the 16-byte header the loader reads: exactly 8 bytes of magic, then x and y copied as raw
// int32 in host byte order, which the cases below take to be the little-endian order the saver
// writes.
std::string header(const char* magic, int32_t x, int32_t y)
{
	std::string s(magic, 8);
	s.append((const char*)&x, 4);
	s.append((const char*)&y, 4);
	return s;
}
}

TEST(PatternFileTest, RoundTrip)
{
	framework_scope fw;
	kalder_pattern_event cells[6];
	// Every field of every cell differs (cell i: note i + 1, velocity 0x80 + i, module 0x0102 * i,
	// controller/effect 0xA0B0 + i, value 0xFFFF - i), so a swapped, shifted or truncated field
	// fails the memcmp below.
	for (int i = 0; i < 6; i++)
		cells[i] = { (uint8_t)(i + 1), (uint8_t)(0x80 + i), (uint16_t)(0x0102 * i), (uint16_t)(0xA0B0 + i),
			(uint16_t)(0xFFFF - i) };
	// Two by three cells of 8 bytes each are 48 bytes; with the 16-byte header that makes the 64
	// checked next. The "1:/" path lands in the work directory that read_file opens.
	ASSERT_EQ(kalder_save_pattern_data("1:/clip.kalpat", cells, 2, 3), 0);
	std::string bytes = read_file(test_dir() + "/work/clip.kalpat");
	ASSERT_EQ(bytes.size(), 64u);
	EXPECT_EQ(bytes.substr(0, 8), "KLDRPATD");
	// Cell 1 starts at byte 16 + 8 = 24 and holds note 2, velocity 0x81, module 0x0102,
	// controller/effect 0xA0B1 and value 0xFFFE, which gives the bytes 02 81 02 01 B1 A0 FE FF.
	EXPECT_EQ(bytes.substr(8, 8), std::string("\x02\0\0\0\x03\0\0\0", 8));
	// Cell 1: note, velocity, module LE, controller/effect LE, value LE.
	EXPECT_EQ(bytes.substr(24, 8), std::string("\x02\x81\x02\x01\xB1\xA0\xFE\xFF", 8));

	int x = 0, y = 0;
	kalder_pattern_event* back = kalder_load_pattern_data("1:/clip.kalpat", &x, &y);
	ASSERT_NE(back, nullptr);
	EXPECT_EQ(x, 2);
	EXPECT_EQ(y, 3);
	// The loaded block comes from omem and holds exactly x * y cells, so its size equals the
	// 48-byte source array and it is released with omem_free.
	EXPECT_EQ(omem_get_size(back), sizeof(cells));
	EXPECT_EQ(memcmp(back, cells, sizeof(cells)), 0);
	omem_free(back);
}

TEST(PatternFileTest, ShortAndMalformedFiles)
{
	framework_scope fw;
	const std::string dir = test_dir() + "/work/";
	// The header claims 2 x 2 = 4 cells (32 bytes), but only 10 data bytes follow: one whole cell
	// and the first two bytes of the next.
	std::string two_cells = header("KLDRPATD", 2, 2) + std::string("\x05\x06\x07\x08\x09\x0A\x0B\x0C", 8) + "\x0D\x0E";
	const struct
	{
		const char* name;
		std::string bytes;
		bool loads;
		int x, y;   // the sizes reported (also when refused), when the header was read
		int filled; // bytes of data expected non-zero-filled from the file
	} cases[] = {
		{ "header_only", header("KLDRPATD", 3, 2), true, 3, 2, 0 },
		{ "short_cells", two_cells, true, 2, 2, 10 },
		{ "zero_x", header("KLDRPATD", 0, 5), false, 0, 5, 0 },
		{ "negative_y", header("KLDRPATD", 4, -1), false, 4, -1, 0 },
		{ "huge", header("KLDRPATD", 65536, 32768), false, 65536, 32768, 0 },   // 2^31 cells
		{ "over_max", header("KLDRPATD", 33, KALDER_MAX_LINES), false, 33, KALDER_MAX_LINES, 0 },
		// 16 bytes claiming the largest block: refused, nothing that size made.
		{ "sixteen_bytes", header("KLDRPATD", KALDER_MAX_TRACKS, KALDER_MAX_LINES), false, KALDER_MAX_TRACKS, KALDER_MAX_LINES, 0 },
		{ "far_too_short", header("KLDRPATD", 2, 9000) + two_cells.substr(16), false, 2, 9000, 0 },
		{ "project", std::string("KLDR\0\0\0\0", 8) + "VERS" + std::string(8, '\0'), false, -7, -7, 0 },
		{ "short_header", std::string("KLDRPATD\x02\0\0\0", 12), false, -7, -7, 0 },
		{ "empty", std::string(), false, -7, -7, 0 },
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		ASSERT_TRUE(write_file(dir + c.name, c.bytes));
		// The allocator's peak is recorded before the load, so the check below can show that a
		// refused header claiming a huge block never raised memory use by 1 MiB or more.
		uint64_t peak = omem_get_peak();
		// -7 marks sizes the loader never wrote. Cases that fail before the header is read (too
		// short, wrong magic, empty) expect it back unchanged, while refused but readable sizes
		// are still reported.
		int x = -7, y = -7;
		uint64_t failures = omem_get_failure_size();
		kalder_pattern_event* cells = kalder_load_pattern_data((std::string("1:/") + c.name).c_str(), &x, &y);
		EXPECT_EQ(omem_get_failure_size(), failures);   // refused before allocating
		EXPECT_LT(omem_get_peak(), peak + (1u << 20));
		EXPECT_EQ(x, c.x);
		EXPECT_EQ(y, c.y);
		EXPECT_EQ(cells != nullptr, c.loads);
		if (cells) {
			// Only loaded cases get here. For short_cells the block is 2 * 2 * 8 = 32 bytes: the
			// first 10 come from the file after its 16-byte header and the other 22 must be zero.
			size_t size = (size_t)c.x * c.y * sizeof(kalder_pattern_event);
			ASSERT_EQ(omem_get_size(cells), size);
			const uint8_t* b = (const uint8_t*)cells;
			for (size_t i = 0; i < size; i++) {
				if ((int)i < c.filled) EXPECT_EQ(b[i], (uint8_t)c.bytes[16 + i]) << i;
				else EXPECT_EQ(b[i], 0) << i;
			}
			omem_free(cells);
		}
	}
	int x = -7, y = -7;
	// A file that does not exist returns null and leaves the size outputs untouched.
	EXPECT_EQ(kalder_load_pattern_data("1:/missing", &x, &y), nullptr);
	EXPECT_EQ(x, -7);
}

TEST(PatternFileTest, SaveFailures)
{
	framework_scope fw;
	kalder_pattern_event cells[4] = {};
	// A directory that does not exist makes the save return -1.
	EXPECT_EQ(kalder_save_pattern_data("1:/no/such/dir/x.kalpat", cells, 2, 2), -1);
	// A full device: the write (or the flush at close) fails and is reported.
	EXPECT_EQ(kalder_save_pattern_data("/dev/full", cells, 2, 2), -1);
	// Null cells with a non-empty size are refused. With zero columns there are no cells to write,
	// so null is accepted and only the 16-byte header is written.
	EXPECT_EQ(kalder_save_pattern_data("1:/null_cells", nullptr, 2, 2), -1);
	EXPECT_EQ(kalder_save_pattern_data("1:/empty", nullptr, 0, 3), 0);
	EXPECT_EQ(read_file(test_dir() + "/work/empty").size(), 16u);
}
