// XM songs built byte by byte for the import and sound tests: a fixture
// describes patterns, cells and instruments, `build` gives the file.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace xm_fixture {

typedef std::vector<uint8_t> bytes;

// Appends the low n bytes of v, lowest first: le(b, 0x0104, 2) gives 0x04, then 0x01.
inline void le(bytes& b, uint32_t v, int n)
{
	for (int i = 0; i < n; i++) b.push_back((uint8_t)(v >> (8 * i)));
}

// Appends the low n bytes of v, highest first, as the MOD headers store them: be(b, 500, 2) gives
// 0x01, then 0xF4.
inline void be(bytes& b, uint32_t v, int n)
{
	for (int i = n - 1; i >= 0; i--) b.push_back((uint8_t)(v >> (8 * i)));
}

// Always writes exactly n bytes, cutting s at n or padding it with zeros: text(b, "ab", 4) gives
// 'a', 'b', 0, 0.
inline void text(bytes& b, const std::string& s, size_t n)
{
	for (size_t i = 0; i < n; i++) b.push_back(i < s.size() ? (uint8_t)s[i] : 0);
}

struct xm_note
{
	// The five values after channel are written as single bytes in this order, each cut to 8 bits;
	// if two cells share a row and channel, the later one in the list is written.
	int row, channel, note, instrument, volume, effect, param;
};

struct xm_instr
{
	std::string name;
	std::vector<int16_t> data;   // empty: no samples
	std::vector<int16_t> right;  // not empty: a stereo sample, `data` its left values
	// Or-ed into the sample type byte only when `right` is not empty.
	uint8_t stereo_mark = 0x20;
	bool sixteen = false;
	// A loop_length of 0 sets no loop flag; both values are scaled to bytes like the data length.
	uint32_t loop_start = 0, loop_length = 0;   // frames
};

struct xm_file
{
	int channels = 4;
	int speed = 6, bpm = 125;
	std::vector<int> orders = { 0 };
	// Each pair is a row count and that pattern's cells; by default one empty pattern of 64 rows.
	std::vector<std::pair<int, std::vector<xm_note>>> patterns = { { 64, {} } };
	std::vector<xm_instr> instruments;

	bytes build() const
	{
		bytes f;
		text(f, "Extended Module: ", 17);
		text(f, "xm fixture", 20);
		f.push_back(0x1A);
		text(f, "", 20);
		le(f, 0x0104, 2);
		// The XM header size 276, then song length, restart position, channels, patterns,
		// instruments, flags 1, speed and BPM, each little-endian; speed and BPM go in as given, 0
		// included.
		le(f, 276, 4);
		le(f, (uint32_t)orders.size(), 2);
		le(f, 0, 2);
		le(f, (uint32_t)channels, 2);
		le(f, (uint32_t)patterns.size(), 2);
		le(f, (uint32_t)instruments.size(), 2);
		le(f, 1, 2);
		le(f, (uint32_t)speed, 2);
		le(f, (uint32_t)bpm, 2);
		// The order table is always 256 bytes: orders past 256 are dropped and the rest is filled
		// with 0.
		for (int i = 0; i < 256; i++) f.push_back(i < (int)orders.size() ? (uint8_t)orders[i] : 0);
		for (const auto& p : patterns) {
			bytes packed;
			for (int row = 0; row < p.first; row++) {
				for (int ch = 0; ch < channels; ch++) {
					const xm_note* n = nullptr;
					for (const xm_note& c : p.second)
						if (c.row == row && c.channel == ch) n = &c;
					if (!n) {
						// An empty channel is the single packed byte 0x80; a filled one is its
						// five raw bytes.
						packed.push_back(0x80);
						continue;
					}
					for (int v : { n->note, n->instrument, n->volume, n->effect, n->param }) packed.push_back((uint8_t)v);
				}
			}
			// Pattern header: its length 9, packing type 0, the row count, then the size of the
			// packed data that follows.
			le(f, 9, 4);
			f.push_back(0);
			le(f, (uint32_t)p.first, 2);
			le(f, (uint32_t)packed.size(), 2);
			f.insert(f.end(), packed.begin(), packed.end());
		}
		for (const xm_instr& ins : instruments) {
			// A header of 263 bytes: 243 read, 20 skipped.
			le(f, 263, 4);
			text(f, ins.name, 22);
			f.push_back(0);
			bool has = !ins.data.empty();
			le(f, has ? 1 : 0, 2);
			if (!has) {
				// An instrument without samples pads its 29 written bytes out to the full 263.
				text(f, "", 263 - 29);
				continue;
			}
			// Sample header size 40; the fields after it fill the rest of the 263 bytes: 29 + 4 +
			// 192 + 14 + 2 + 22.
			le(f, 40, 4);
			text(f, "", 96 + 96);   // sample map (all sample 0), envelopes
			text(f, "", 14);
			le(f, 0, 2);
			text(f, "", 22);
			const bool stereo = !ins.right.empty();
			// Bytes per frame scale all three lengths, so a 16-bit stereo sample of 100 frames
			// records 400 bytes. `right` must hold as many values as `data`, because only
			// data.size() is counted.
			uint32_t bpf = (ins.sixteen ? 2 : 1) * (stereo ? 2 : 1);
			le(f, (uint32_t)ins.data.size() * bpf, 4);
			le(f, ins.loop_start * bpf, 4);
			le(f, ins.loop_length * bpf, 4);
			f.push_back(64);
			f.push_back(0);
			// Volume 64 and finetune 0 come before this type byte (bit 0 loop, 0x10 sixteen bits,
			// plus the stereo mark); panning 128, relative note 0 and a zero byte follow it.
			f.push_back((uint8_t)((ins.loop_length ? 1 : 0) | (ins.sixteen ? 0x10 : 0) | (stereo ? ins.stereo_mark : 0)));
			f.push_back(128);
			f.push_back(0);
			f.push_back(0);
			text(f, ins.name, 22);
			// Left values, then right values, each half delta-coded from 0.
			for (const std::vector<int16_t>* half : { &ins.data, &ins.right }) {
				int prev = 0;
				for (int16_t v : *half) {
					// Deltas wrap to 8 or 16 bits, so 8-bit samples come back unchanged only for
					// values within -128..127.
					if (ins.sixteen) le(f, (uint16_t)(v - prev), 2);
					else f.push_back((uint8_t)(v - prev));
					prev = v;
				}
			}
		}
		return f;
	}
};

inline xm_instr tone(const std::string& name)
{
	xm_instr ins;
	ins.name = name;
	// 2000 frames of an 8-bit square at ±90 with 40 frames per half period, looped whole.
	for (int i = 0; i < 2000; i++) ins.data.push_back((int16_t)((i / 40) % 2 ? 90 : -90));
	ins.loop_length = 2000;
	return ins;
}

}  // namespace xm_fixture
