// The cores of the sample editor's slot operations: a new silent sample, the
// removal of a sample, and the fallback of a load for files no reader takes:
// a JPEG picture becomes an 8-bit sample of its grey values, anything else may
// be read as raw data once the user has chosen its format.
#include "base/image.h"
#include "base/ofs.h"
#include "base/olog.h"
#include "base/omem.h"
#include "synth/sampler.h"
#include "synth/sampler_files.h"
#include "synth/strings.h"
#include "synth/sampler_clean.h"
#include <atomic>
#include <cstring>

namespace {

// Holds the dialog services set by sampler_set_file_dialogs; each user loads the pointer once into
// a local, so a store made meanwhile cannot split the null check from the call.
std::atomic<const sampler_file_dialogs*> g_dialogs{ nullptr };

void notice(window_manager* wm, const char* text)
{
	const sampler_file_dialogs* dl = g_dialogs.load();
	if (wm && dl && dl->notice) dl->notice(wm, text);
}

// Up to four header bytes decide: either three-byte mark, the four-byte mark, or the JPEG start
// bytes FF D8 FF; a file shorter than a mark never matches it.
bool is_image(const uint8_t* b, size_t n)
{
	return (n >= 3 && (!memcmp(b, "IF.", 3) || !memcmp(b, "if.", 3))) || (n >= 4 && !memcmp(b, "IFF.", 4)) ||
		(n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF);
}

// The picture (fmt null) or the raw data into the slot under the module
// mutex; a whole instrument (slot -1) keeps no sample of the old one.
int locked_load(const char* path, int mod_num, tsynth_net* net, int slot, const sampler_raw_format* fmt)
{
	omutex* m = tsynth_get_module_mutex(mod_num, net);
	// A missing mutex is treated like a failed lock, so both log and return -1 before anything is
	// loaded.
	const int err = m ? omutex_lock(m) : -1;
	if (err != 0) {
		olog_message("sampler_load: mutex lock error %d\n", err);
		return -1;
	}
	const int r = fmt ? sampler_load_raw(path, mod_num, net, slot, fmt->type, fmt->channels, fmt->rate)
					  : sampler_load_image(path, mod_num, net, slot);
	// After a whole-instrument load only slot 0 keeps its header and data chunks, and the
	// instrument header's sample count is set to 1 to match.
	if (r == 0 && slot < 0) {
		for (int k = 1; k < SAMPLER_SLOTS; k++) {
			tsynth_remove_chunk(mod_num, 2 * k + 1, net);
			tsynth_remove_chunk(mod_num, 2 * k + 2, net);
		}
		if (uint8_t* h = (uint8_t*)tsynth_get_chunk(mod_num, 0, net)) sampler_wr16(h + SAMPLER_I_SAMPLES, 1);
	}
	// Voices are stopped whether or not the load worked, since the slot's chunks may have changed
	// under them.
	sampler_stop_all_voices(mod_num, net);
	omutex_unlock(m);
	return r;
}

}  // namespace

void sampler_set_file_dialogs(const sampler_file_dialogs* dialogs)
{
	g_dialogs.store(dialogs);
}

const sampler_file_dialogs* sampler_get_file_dialogs()
{
	return g_dialogs.load();
}

int sampler_new_sample(int mod_num, int slot, tsynth_net* net, int bits, int channels, int frames, int rate)
{
	if (!sampler_get_data(mod_num, net) || !tsynth_get_chunk(mod_num, 0, net) || slot < 0 || slot >= SAMPLER_SLOTS ||
		(bits != 8 && bits != 16 && bits != 32) || channels < 1 || channels > 2 || frames < 1 || frames > 2000000 ||
		rate < 1 || rate > 500000)
		return -1;
	omutex* m = tsynth_get_module_mutex(mod_num, net);
	if (!m || omutex_lock(m) != 0) return -1;
	// The old data of the slot goes while the render is kept away.
	const size_t bytes = (size_t)frames * (size_t)channels * (size_t)(bits / 8);
	void* data = sampler_new_sample_slot("kdsmp", mod_num, bytes, bits, channels, rate, net, slot);
	omutex_unlock(m);
	return data ? 0 : -1;
}

int sampler_remove_sample(int mod_num, int slot, tsynth_net* net)
{
	if (!sampler_get_data(mod_num, net) || !tsynth_get_chunk(mod_num, 0, net) || slot < 0 || slot >= SAMPLER_SLOTS ||
		!tsynth_get_chunk(mod_num, 2 * slot + 1, net))
		return -1;
	omutex* m = tsynth_get_module_mutex(mod_num, net);
	const int err = m ? omutex_lock(m) : -1;
	if (err != 0) {
		olog_message("delete sample: mutex lock error %d\n", err);
		return -1;
	}
	tsynth_remove_chunk(mod_num, 2 * slot + 1, net);
	tsynth_remove_chunk(mod_num, 2 * slot + 2, net);
	sampler_stop_all_voices(mod_num, net);
	omutex_unlock(m);
	// The counter is raised only after the chunks are gone and the mutex is released.
	net->change_counter++;
	return 0;
}

int sampler_load_raw(const char* path, int mod_num, tsynth_net* net, int slot, int type, int channels, int rate)
{
	if (!path || channels < 1 || channels > 2 || rate < 1 || rate > 500000) return -1;
	// Any type other than FLOAT32, INT8 or UINT8 is read as 16-bit data.
	const int bits = type == SAMPLER_RAW_FLOAT32 ? 32 : type == SAMPLER_RAW_INT8 || type == SAMPLER_RAW_UINT8 ? 8 : 16;
	const int f = ofs_open(path, "rb");
	if (!f) return -1;
	// A negative result (size unknown) and a file above 4 GiB both fall through to -1; only an
	// exactly empty file gives SAMPLER_RAW_EMPTY, so the caller can word its notice for that case.
	const int64_t size = ofs_bytes_left(f);
	int result = -1;
	if (size == 0) {
		result = SAMPLER_RAW_EMPTY;
	} else if (size > 0 && (uint64_t)size <= UINT32_MAX) {
		uint8_t* data = (uint8_t*)sampler_new_sample_slot(ofs_get_name_part(path), mod_num, (size_t)size, bits,
			channels, rate, net, slot);
		if (data && ofs_read(data, 1, (size_t)size, f) == (size_t)size) {
			if (type == SAMPLER_RAW_UINT8)
				for (int64_t i = 0; i < size; i++) data[i] = (uint8_t)(data[i] - 128);
			if (type == SAMPLER_RAW_FLOAT32) sampler_clean_floats(data, (uint64_t)size);
			result = 0;
		}
	}
	ofs_close(f);
	return result;
}

int sampler_load_image(const char* path, int mod_num, tsynth_net* net, int slot)
{
	image_desc img;
	memset(&img, 0, sizeof(img));
	img.format = IMAGE_FORMAT_BYTE;
	if (!path || ofs_load_jpeg(path, 0, &img) != 0) return -1;
	// Negative dimensions count as 0, so such a picture gives no frames and -1.
	const uint64_t frames = (uint64_t)(img.width > 0 ? img.width : 0) * (uint64_t)(img.height > 0 ? img.height : 0);
	int result = -1;
	// One byte per pixel must fit in the pixel block the loader returned before it is copied.
	if (frames && frames <= omem_get_size(img.pixels)) {
		int8_t* data = (int8_t*)sampler_new_sample_slot(ofs_get_name_part(path), mod_num, (size_t)frames, 8, 1,
			44100, net, slot);
		if (data) {
			const uint8_t* px = (const uint8_t*)img.pixels;
			for (uint64_t k = 0; k < frames; k++) data[k] = (int8_t)(px[k] - 128);
			result = 0;
		}
	}
	omem_free(img.pixels);
	return result;
}

int sampler_load_fallback(const char* path, int mod_num, tsynth_net* net, window_manager* wm, int slot)
{
	if (!path || !sampler_get_data(mod_num, net)) return -1;
	// Raised before anything is tried, so even a refused or failed fallback marks the network as
	// changed.
	net->change_counter++;
	uint8_t head[4] = { 0, 0, 0, 0 };
	size_t got = 0;
	if (const int f = ofs_open(path, "rb")) {
		got = ofs_read(head, 1, 4, f);
		ofs_close(f);
	}
	if (is_image(head, got)) {
		if (locked_load(path, mod_num, net, slot, nullptr) == 0) return 1;
		notice(wm, "JPEG loading error");
		return -1;
	}
	const sampler_file_dialogs* dl = g_dialogs.load();
	if (!wm || !dl || !dl->ask_raw_format) return -1;
	// The questions run the event loop: no mutex is held across them.
	sampler_raw_format fmt = { SAMPLER_RAW_INT8, 1, net->sampling_freq };
	const int answer = dl->ask_raw_format(mod_num, net, wm, &fmt);
	// Returns: 1 loaded, 0 the user declined, -2 passed through from the dialog, -1 any other
	// failure.
	if (answer == -2) return -2;
	if (answer < 0) return -1;
	if (answer == 0) return 0;
	// A type outside FLOAT32..UINT8 is loaded as signed 16-bit instead of being refused.
	if (fmt.type < SAMPLER_RAW_FLOAT32 || fmt.type > SAMPLER_RAW_UINT8) fmt.type = SAMPLER_RAW_INT16;
	const int r = locked_load(path, mod_num, net, slot, &fmt);
	if (r == SAMPLER_RAW_EMPTY) notice(wm, tsynth_get_string(277));
	else if (r != 0) notice(wm, tsynth_get_string(276));
	return r == 0 ? 1 : -1;
}

int sampler_load_raw_or_image(const char* path, int mod_num, tsynth_net* net, window_manager* wm, int slot)
{
	const int r = sampler_load_fallback(path, mod_num, net, wm, slot);
	// A load (1) and a declined question (0) both come out as 0 here, so the caller cannot tell
	// them apart.
	return r == 1 ? 0 : r;
}
