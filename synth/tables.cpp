// Shared tables and the note-name parser (see tables.h for the sharing rules).
#include "synth/tables.h"
#include "base/olog.h"
#include "base/omem.h"
#include <atomic>
#include <cmath>
#include <cstring>

const uint32_t tsynth_freq_table[TSYNTH_FREQ_TABLE_SIZE] = {
	535232, 534749, 534266, 533784, 533303, 532822, 532341, 531861, 531381, 530902, 530423, 529944,
	529466, 528988, 528511, 528034, 527558, 527082, 526607, 526131, 525657, 525183, 524709, 524236,
	523763, 523290, 522818, 522346, 521875, 521404, 520934, 520464, 519994, 519525, 519057, 518588,
	518121, 517653, 517186, 516720, 516253, 515788, 515322, 514858, 514393, 513929, 513465, 513002,
	512539, 512077, 511615, 511154, 510692, 510232, 509771, 509312, 508852, 508393, 507934, 507476,
	507018, 506561, 506104, 505647, 505191, 504735, 504280, 503825, 503371, 502917, 502463, 502010,
	501557, 501104, 500652, 500201, 499749, 499298, 498848, 498398, 497948, 497499, 497050, 496602,
	496154, 495706, 495259, 494812, 494366, 493920, 493474, 493029, 492585, 492140, 491696, 491253,
	490809, 490367, 489924, 489482, 489041, 488600, 488159, 487718, 487278, 486839, 486400, 485961,
	485522, 485084, 484647, 484210, 483773, 483336, 482900, 482465, 482029, 481595, 481160, 480726,
	480292, 479859, 479426, 478994, 478562, 478130, 477699, 477268, 476837, 476407, 475977, 475548,
	475119, 474690, 474262, 473834, 473407, 472979, 472553, 472126, 471701, 471275, 470850, 470425,
	470001, 469577, 469153, 468730, 468307, 467884, 467462, 467041, 466619, 466198, 465778, 465358,
	464938, 464518, 464099, 463681, 463262, 462844, 462427, 462010, 461593, 461177, 460760, 460345,
	459930, 459515, 459100, 458686, 458272, 457859, 457446, 457033, 456621, 456209, 455797, 455386,
	454975, 454565, 454155, 453745, 453336, 452927, 452518, 452110, 451702, 451294, 450887, 450481,
	450074, 449668, 449262, 448857, 448452, 448048, 447644, 447240, 446836, 446433, 446030, 445628,
	445226, 444824, 444423, 444022, 443622, 443221, 442821, 442422, 442023, 441624, 441226, 440828,
	440430, 440033, 439636, 439239, 438843, 438447, 438051, 437656, 437261, 436867, 436473, 436079,
	435686, 435293, 434900, 434508, 434116, 433724, 433333, 432942, 432551, 432161, 431771, 431382,
	430992, 430604, 430215, 429827, 429439, 429052, 428665, 428278, 427892, 427506, 427120, 426735,
	426350, 425965, 425581, 425197, 424813, 424430, 424047, 423665, 423283, 422901, 422519, 422138,
	421757, 421377, 420997, 420617, 420237, 419858, 419479, 419101, 418723, 418345, 417968, 417591,
	417214, 416838, 416462, 416086, 415711, 415336, 414961, 414586, 414212, 413839, 413465, 413092,
	412720, 412347, 411975, 411604, 411232, 410862, 410491, 410121, 409751, 409381, 409012, 408643,
	408274, 407906, 407538, 407170, 406803, 406436, 406069, 405703, 405337, 404971, 404606, 404241,
	403876, 403512, 403148, 402784, 402421, 402058, 401695, 401333, 400970, 400609, 400247, 399886,
	399525, 399165, 398805, 398445, 398086, 397727, 397368, 397009, 396651, 396293, 395936, 395579,
	395222, 394865, 394509, 394153, 393798, 393442, 393087, 392733, 392378, 392024, 391671, 391317,
	390964, 390612, 390259, 389907, 389556, 389204, 388853, 388502, 388152, 387802, 387452, 387102,
	386753, 386404, 386056, 385707, 385359, 385012, 384664, 384317, 383971, 383624, 383278, 382932,
	382587, 382242, 381897, 381552, 381208, 380864, 380521, 380177, 379834, 379492, 379149, 378807,
	378466, 378124, 377783, 377442, 377102, 376762, 376422, 376082, 375743, 375404, 375065, 374727,
	374389, 374051, 373714, 373377, 373040, 372703, 372367, 372031, 371695, 371360, 371025, 370690,
	370356, 370022, 369688, 369355, 369021, 368688, 368356, 368023, 367691, 367360, 367028, 366697,
	366366, 366036, 365706, 365376, 365046, 364717, 364388, 364059, 363731, 363403, 363075, 362747,
	362420, 362093, 361766, 361440, 361114, 360788, 360463, 360137, 359813, 359488, 359164, 358840,
	358516, 358193, 357869, 357547, 357224, 356902, 356580, 356258, 355937, 355616, 355295, 354974,
	354654, 354334, 354014, 353695, 353376, 353057, 352739, 352420, 352103, 351785, 351468, 351150,
	350834, 350517, 350201, 349885, 349569, 349254, 348939, 348624, 348310, 347995, 347682, 347368,
	347055, 346741, 346429, 346116, 345804, 345492, 345180, 344869, 344558, 344247, 343936, 343626,
	343316, 343006, 342697, 342388, 342079, 341770, 341462, 341154, 340846, 340539, 340231, 339924,
	339618, 339311, 339005, 338700, 338394, 338089, 337784, 337479, 337175, 336870, 336566, 336263,
	335959, 335656, 335354, 335051, 334749, 334447, 334145, 333844, 333542, 333242, 332941, 332641,
	332341, 332041, 331741, 331442, 331143, 330844, 330546, 330247, 329950, 329652, 329355, 329057,
	328761, 328464, 328168, 327872, 327576, 327280, 326985, 326690, 326395, 326101, 325807, 325513,
	325219, 324926, 324633, 324340, 324047, 323755, 323463, 323171, 322879, 322588, 322297, 322006,
	321716, 321426, 321136, 320846, 320557, 320267, 319978, 319690, 319401, 319113, 318825, 318538,
	318250, 317963, 317676, 317390, 317103, 316817, 316532, 316246, 315961, 315676, 315391, 315106,
	314822, 314538, 314254, 313971, 313688, 313405, 313122, 312839, 312557, 312275, 311994, 311712,
	311431, 311150, 310869, 310589, 310309, 310029, 309749, 309470, 309190, 308911, 308633, 308354,
	308076, 307798, 307521, 307243, 306966, 306689, 306412, 306136, 305860, 305584, 305308, 305033,
	304758, 304483, 304208, 303934, 303659, 303385, 303112, 302838, 302565, 302292, 302019, 301747,
	301475, 301203, 300931, 300660, 300388, 300117, 299847, 299576, 299306, 299036, 298766, 298497,
	298227, 297958, 297689, 297421, 297153, 296884, 296617, 296349, 296082, 295815, 295548, 295281,
	295015, 294749, 294483, 294217, 293952, 293686, 293421, 293157, 292892, 292628, 292364, 292100,
	291837, 291574, 291311, 291048, 290785, 290523, 290261, 289999, 289737, 289476, 289215, 288954,
	288693, 288433, 288173, 287913, 287653, 287393, 287134, 286875, 286616, 286358, 286099, 285841,
	285583, 285326, 285068, 284811, 284554, 284298, 284041, 283785, 283529, 283273, 283017, 282762,
	282507, 282252, 281998, 281743, 281489, 281235, 280981, 280728, 280475, 280222, 279969, 279716,
	279464, 279212, 278960, 278708, 278457, 278206, 277955, 277704, 277453, 277203, 276953, 276703,
	276453, 276204, 275955, 275706, 275457, 275209, 274960, 274712, 274465, 274217, 273970, 273722,
	273476, 273229, 272982, 272736, 272490, 272244, 271999, 271753, 271508, 271263, 271018, 270774,
	270530, 270286, 270042, 269798, 269555, 269312, 269069, 268826, 268583, 268341, 268099, 267857,
	8000, 11025, 16000, 22050, 32000, 44100,
};

// Null until the first getter call builds the noise table; tsynth_global_deinit puts it back to
// null, so the next call builds it again.
static std::atomic<int8_t*> g_noise_table{ nullptr };
static std::atomic<float*> g_base_wavetable{ nullptr };
// Each place: null, or a block of the 32-bit key followed by the samples.
static std::atomic<uint32_t*> g_sine_tables[TSYNTH_SINE_TABLES];

// Installs a freshly built table unless another thread was first; either way
// returns the table everybody shares from now on.
template <typename T>
static T* install_table(std::atomic<T*>& place, T* fresh)
{
	// On a lost race the compare-exchange writes the winner's pointer into expected, so that
	// pointer is returned and the fresh copy is freed. The acq_rel/acquire orders make the
	// winner's finished contents visible to every thread that later loads the pointer with
	// acquire.
	T* expected = nullptr;
	if (place.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel, std::memory_order_acquire))
		return fresh;
	omem_free(fresh);
	return expected;
}

static int8_t* build_noise_table()
{
	// One signed byte per entry, TSYNTH_NOISE_TABLE_SIZE entries.
	int8_t* t = (int8_t*)omem_new(TSYNTH_NOISE_TABLE_SIZE, "tsynth_get_noise_table");
	if (!t) return nullptr;
	// The framework's seeded generator from seed 12345, kept local so the table
	// does not depend on anyone else's seed.
	uint32_t seed = 12345;
	for (int i = 0; i < TSYNTH_NOISE_TABLE_SIZE; i++)
	{
		// A linear congruential step on 32-bit unsigned arithmetic, which wraps modulo 2^32, so
		// the same seed gives the same table in every run.
		seed = seed * 1103515245 + 12345;
		// Only the low byte of (seed >> 16) survives the uint8_t cast, so each entry holds bits
		// 16..23 of the seed, read as a signed byte.
		t[i] = (int8_t)(uint8_t)((seed >> 16) & 0x7FFF);
	}
	return t;
}

static float* build_base_wavetable()
{
	// All nine waveforms sit in one block, waveform w at offset w * 256, matching the TSYNTH_WAVE_
	// numbers.
	float* t = (float*)omem_new(TSYNTH_BASE_WAVETABLE_SIZE * sizeof(float), "tsynth_get_base_wavetable");
	if (!t) return nullptr;
	const int n = TSYNTH_BASE_WAVE_LEN;
	float* tri = t + TSYNTH_WAVE_TRIANGLE * n;
	float* tri3 = t + TSYNTH_WAVE_TRIANGLE3 * n;
	float* saw = t + TSYNTH_WAVE_SAW * n;
	float* saw3 = t + TSYNTH_WAVE_SAW3 * n;
	float* sq = t + TSYNTH_WAVE_SQUARE * n;
	float* sine = t + TSYNTH_WAVE_SINE * n;
	float* half = t + TSYNTH_WAVE_HALF_SINE * n;
	float* abs_sine = t + TSYNTH_WAVE_ABS_SINE * n;
	float* sine3 = t + TSYNTH_WAVE_SINE3 * n;
	for (int i = 0; i < n; i++)
	{
		// The triangle is shifted a quarter period so it starts at 0. For i = 0, tt = 64 and v =
		// 0; for i = 64, tt = 128 and v = (768 - 512) / 256 = 1; for i = 192, tt = 0 and v = -1.
		int tt = (i + 64) % 256;
		float v = tt < 128 ? (float)(4 * tt - 256) / 256.0f : (float)(768 - 4 * tt) / 256.0f;
		tri[i] = i == 0 ? 0.0f : v;
		// The cubed forms keep the sign and the +-1 peaks but flatten values near zero.
		tri3[i] = tri[i] * tri[i] * tri[i];
		// The saw is shifted half a period: i = 0 gives ts = 128 and 0, i = 127 gives 254/256, and
		// i = 128 jumps to -1.
		int ts = (i + 128) % 256;
		saw[i] = (float)(2 * ts - 256) / 256.0f;
		saw3[i] = saw[i] * saw[i] * saw[i];
		sq[i] = i < 128 ? 1.0f : -1.0f;
	}
	// Each sine-based wave is built from half a period (128 points); the second half is mirrored,
	// zeroed or copied depending on the wave.
	for (int i = 0; i < 128; i++)
	{
		float s = sinf((float)M_PI * (float)i / 128.0f);
		sine[i] = s;
		sine[i + 128] = -s;
		half[i] = s;
		half[i + 128] = 0.0f;
		abs_sine[i] = s;
		abs_sine[i + 128] = s;
		sine3[i] = s * s * s;
		sine3[i + 128] = -sine3[i];
	}
	return t;
}

// The getters build a missing table on demand, so calling them here fills both tables before any
// audio code needs them. A table already present is kept as it is.
int tsynth_global_init()
{
	// A second init (the framework's and a caller's own) keeps the tables built:
	// dropping them here would leave them allocated for ever. The global deinit
	// frees them, and every restart goes through it.
	if (!tsynth_get_noise_table() || !tsynth_get_base_wavetable())
	{
		// Frees whichever table was built before the failure, so a failed init holds no memory.
		tsynth_global_deinit();
		return -1;
	}
	return 0;
}

void tsynth_global_deinit()
{
	// exchange sets each place to null in the same step that takes the pointer, so a later getter
	// call builds a new table instead of returning freed memory.
	omem_free(g_noise_table.exchange(nullptr));
	omem_free(g_base_wavetable.exchange(nullptr));
	for (auto& p : g_sine_tables) omem_free(p.exchange(nullptr));
}

const int8_t* tsynth_get_noise_table()
{
	// The fast path: once a table is installed, it is returned without building or locking.
	int8_t* t = g_noise_table.load(std::memory_order_acquire);
	if (t) return t;
	t = build_noise_table();
	if (!t) return nullptr;
	return install_table(g_noise_table, t);
}

const float* tsynth_get_base_wavetable()
{
	float* t = g_base_wavetable.load(std::memory_order_acquire);
	if (t) return t;
	t = build_base_wavetable();
	if (!t) return nullptr;
	return install_table(g_base_wavetable, t);
}

static uint32_t* build_sine_table(uint32_t key, int bytes, int is_signed, int log2_len, int amplitude)
{
	// A block holds the 32-bit key followed by 2^log2_len samples of one byte (bytes == 1) or two
	// bytes (any other count).
	size_t n = (size_t)1 << log2_len;
	size_t sample_bytes = bytes == 1 ? 1 : 2;
	uint32_t* block = (uint32_t*)omem_new(sizeof(uint32_t) + n * sample_bytes, "tsynth_get_sine_table");
	if (!block) return nullptr;
	block[0] = key;
	void* samples = block + 1;
	// Single precision on purpose: the quarter points then land exactly on the
	// amplitude (sinf of the float nearest pi/2 is 1.0f).
	float step = 6.2831855f / (float)n;
	float a = (float)amplitude;
	float half = a / 2.0f;
	// The cast to int truncates toward zero. Unsigned example with amplitude 255: half = 127.5, so
	// s = 1 gives 255 and s = -1 gives 0.
	for (size_t j = 0; j < n; j++)
	{
		float s = sinf((float)j * step);
		int v = is_signed ? (int)(a * s) : (int)(half * s + half);
		if (bytes == 1)
			((uint8_t*)samples)[j] = (uint8_t)v;
		else
			((uint16_t*)samples)[j] = (uint16_t)v;
	}
	return block;
}

const void* tsynth_get_sine_table(int bytes, int is_signed, int log2_len, int amplitude)
{
	// Outside these bounds the shift or the key fields would not fit.
	if (log2_len < 1 || log2_len > 24 || bytes < 1) return nullptr;
	// The key packs every parameter: bits 0-1 hold bytes - 1, bit 2 holds is_signed, bits 3-7 hold
	// log2_len - 1 and bits 8 and up hold amplitude. For example, bytes 2, signed, log2_len 8
	// gives 1 | 4 | 56 = 61 in the low byte.
	uint32_t key = (uint32_t)(bytes - 1) | (uint32_t)(is_signed ? 1 : 0) << 2 | (uint32_t)(log2_len - 1) << 3 |
		(uint32_t)amplitude << 8;
	uint32_t* fresh = nullptr;
	// Places are filled from the front and never emptied while running, so the scan ends at the
	// first free place or at a matching key.
	for (auto& place : g_sine_tables)
	{
		uint32_t* t = place.load(std::memory_order_acquire);
		if (!t)
		{
			// The table is built at most once per call and offered to each free place in turn
			// until one compare-exchange succeeds.
			if (!fresh)
			{
				fresh = build_sine_table(key, bytes, is_signed, log2_len, amplitude);
				if (!fresh) return nullptr;
			}
			uint32_t* expected = nullptr;
			if (place.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel, std::memory_order_acquire))
				return fresh + 1;
			// The winner may have installed this very key, so it is compared like any filled
			// place.
			t = expected;   // another thread filled this place first
		}
		// A match frees this call's unused copy (if any) and returns the shared samples, which
		// start just past the key.
		if (t[0] == key)
		{
			omem_free(fresh);
			return t + 1;
		}
	}
	omem_free(fresh);
	olog_message("tsynth_get_sine_table() error: too many tables\n");
	return nullptr;
}

// pitch / 4 gives 1/64-semitone steps, 768 to the octave. For example, pitch 3072 gives 768 steps,
// which is one octave down: table[0] >> 1 = 267616.
uint32_t tsynth_pitch_to_freq(int pitch)
{
	if (pitch >= 0) {
		// 32 octaves down is far below hearing, and a shift that wide is undefined.
		int octaves_down = pitch / 4 / TSYNTH_FREQ_STEPS;
		// C++ leaves a shift of 32 or more on a 32-bit value undefined, so any pitch that far down
		// returns 0 instead.
		return octaves_down >= 32 ? 0 : tsynth_freq_table[(pitch / 4) % TSYNTH_FREQ_STEPS] >> octaves_down;
	}
	// Truncation maps pitch -1 to -3 onto step 0, so they give table[0] just as pitch 0 does.
	int i = pitch / 4;   // truncating, like the positive side
	// Steps below -7680 (ten octaves up) are clamped to table[0] << 10.
	if (i < -10 * TSYNTH_FREQ_STEPS) return tsynth_freq_table[0] << 10;
	// Rounds the octave count up so that entry falls in 0..767. For example, i = -1 gives
	// octaves_up = 1, entry = 767, and a result of table[767] << 1.
	int octaves_up = (-i + TSYNTH_FREQ_STEPS - 1) / TSYNTH_FREQ_STEPS;
	int entry = i + octaves_up * TSYNTH_FREQ_STEPS;
	return tsynth_freq_table[entry] << octaves_up;
}

static int hex_digit(char c)
{
	if (c >= '0' && c <= '9') return c - '0';
	if (c >= 'A' && c <= 'F') return c - 'A' + 10;
	if (c >= 'a' && c <= 'f') return c - 'a' + 10;
	return -1;
}

int tsynth_parse_note_name(const char* text)
{
	// Characters outside 'A'..'z' are skipped first, so leading spaces or digits are ignored. At
	// least two characters must remain: a letter and at least one more.
	if (!text) return TSYNTH_NOT_A_NOTE;
	while (*text && !(*text >= 'A' && *text <= 'z')) text++;
	if (!text[0] || !text[1]) return TSYNTH_NOT_A_NOTE;
	// The index in this string is the semitone: C = 0, c (C sharp) = 1, up to B = 11.
	static const char letters[] = "CcDdEFfGgAaB";
	const char* l = strchr(letters, text[0]);
	if (!l) return TSYNTH_NOT_A_NOTE;
	int note = (int)(l - letters);

	// The octave: every hexadecimal digit after the letter, read as one number
	// from the last digit on (other characters skipped); any "-" negates it.
	const char* rest = text + 1;
	size_t len = strlen(rest);
	uint64_t octave = 0;
	uint64_t place = 1;
	bool negative = false;
	// Scanning from the end, place grows by 16 for each hex digit, zeros included, so "C10" reads
	// 16 and gives 192.
	for (size_t k = len; k-- > 0;)
	{
		char c = rest[k];
		if (c == '-')
		{
			negative = true;
			continue;
		}
		int d = hex_digit(c);
		if (d < 0) continue;
		if (d)
		{
			// Once place exceeds 1000 (at 4096), any further nonzero digit is too large. Zeros
			// only leave place capped, so it never overflows. "C3E8" gives octave 1000 and note
			// 12000; "C3E9" is rejected.
			if (place > TSYNTH_NOTE_OCTAVE_LIMIT) return TSYNTH_NOT_A_NOTE;
			octave += (uint64_t)d * place;
			if (octave > TSYNTH_NOTE_OCTAVE_LIMIT) return TSYNTH_NOT_A_NOTE;
		}
		if (place <= TSYNTH_NOTE_OCTAVE_LIMIT) place *= 16;
	}
	// With no digits the octave is 0, so "Cx" gives 0. A '-' anywhere after the letter negates the
	// octave: "C-1" gives -12.
	int oct = negative ? -(int)octave : (int)octave;
	return note + 12 * oct;
}
