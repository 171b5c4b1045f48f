#include "base/ofs.h"
#include "base/ombox.h"
#include "base/omem.h"
#include "base/onet.h"
#include "base/osys.h"
#include "support/test_env.h"
#include "support/wait.h"
#include "wm/wm.h"
#include <SDL2/SDL.h>
#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
struct OsysTest : testing::Test
{
	window_manager wm;
	void SetUp() override
	{
		omem_global_init();
		ofs_global_init();
		memset(&wm, 0, sizeof(wm));
	}
	void TearDown() override
	{
		oclipboard_set_x11_ops(nullptr);
		if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
		ofs_global_deinit();
		EXPECT_EQ(omem_get_in_use(), 0u);
		omem_global_deinit();
	}
};

std::string take_file(char* name)
{
	if (!name) return "(null)";
	char* real = ofs_make_filename(name, 1);
	std::string s = read_file(real);
	omem_free(real);
	omem_free(name);
	return s;
}

// Polls for a file another process writes; false only when it never comes.
bool wait_for_file(const std::string& path)
{
	return wait_for([&] { return file_exists(path); }, HANG_MS, 10);
}

// True once this process has no child left, zombie or running (false only when
// one stays). WNOWAIT leaves a zombie in place, so only the code under test can
// reap it.
bool no_children_left()
{
	return wait_for([] {
		siginfo_t info;
		return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
	}, HANG_MS, 10);
}

// Fake X side: the selection answer is posted at once, as the device would do.
int g_take_calls;
std::string g_offer;
bool g_nested_paste;
bool g_empty_answer;   // the answer carries no data: nothing to paste
std::string g_nested_result;

int fake_has_display(window_manager*) { return 1; }
void fake_take(window_manager*) { g_take_calls++; }
void fake_request(window_manager* wm)
{
	if (g_nested_paste) g_nested_result = take_file(oclipboard_paste(wm));
	if (g_offer.empty() && !g_empty_answer) return;
	ombox_msg* m = ombox_new_msg();
	m->name = OCLIPBOARD_X11_PASTE_MSG;
	if (!g_offer.empty()) {
		m->data = omem_new(g_offer.size(), "test");
		memcpy(m->data, g_offer.data(), g_offer.size());
	}
	ombox_add(wm->mbox, m);
}
int fake_on_event_thread(window_manager*) { return 0; }
ombox* fake_mailbox(window_manager* wm) { return wm->mbox; }
}

TEST(OsysMath, PseudoRandom)
{
	uint32_t seed = 1;
	for (int want : { 16838, 5758, 10113, 17515, 31051 }) EXPECT_EQ(pseudo_random_seeded(&seed), want);
	// The noise table of the wavetables: low bytes from seed 12345.
	seed = 12345;
	for (int want : { -36, 4, 101, -86, 31, -83, 29, 90 }) EXPECT_EQ((int8_t)pseudo_random_seeded(&seed), want);
	// The process-wide generator is the same one; nothing else in this test
	// process draws from it.
	for (int want : { 16838, 5758, 10113 }) EXPECT_EQ(pseudo_random(), want);
}

TEST(OsysMath, PowersOfTwo)
{
	struct
	{
		uint64_t n, want;
	} cases[] = { { 0, 1 }, { 1, 1 }, { 2, 2 }, { 3, 4 }, { 1000, 1024 }, { 1024, 1024 }, { 1025, 2048 },
		{ 1ull << 40, 1ull << 40 }, { (1ull << 40) + 1, 1ull << 41 }, { 1ull << 63, 1ull << 63 },
		{ (1ull << 63) + 1, 0 }, { UINT64_MAX, 0 } };
	for (auto& c : cases) EXPECT_EQ(round_to_power_of_two(c.n), c.want) << c.n;
}

TEST(OsysMath, IntSqrtRoundsToNearest)
{
	struct
	{
		uint32_t n, want;
	} cases[] = { { 0, 0 }, { 1, 1 }, { 2, 1 }, { 3, 2 }, { 4, 2 }, { 12, 3 }, { 13, 4 }, { 255, 16 }, { 256, 16 },
		{ 65535, 256 }, { 65536, 256 }, { 4294967295u, 65536 } };
	for (auto& c : cases) EXPECT_EQ(int_sqrt(c.n), c.want) << c.n;
	// f = floor(sqrt(n)): the result is f when n - f*f <= f, else f + 1. Checked
	// on every n up to 2^20, around every start-value boundary and square, and on
	// a spread over the whole range.
	auto check = [](uint32_t n) {
		uint64_t f = (uint64_t)std::sqrt((double)n);
		while (f * f > n) f--;
		while ((f + 1) * (f + 1) <= n) f++;
		uint64_t want = (n - f * f <= f) ? f : f + 1;
		ASSERT_EQ(int_sqrt(n), want) << n;
	};
	for (uint32_t n = 0; n < (1u << 20); n++) check(n);
	for (uint64_t k = 1; k <= 65535; k += 97)
		for (int64_t d = -2; d <= 2; d++) check((uint32_t)(k * k + k + d));
	for (uint64_t n = 1u << 20; n <= 0xFFFFFFFFull; n += 1234567) check((uint32_t)n);
	for (uint32_t n = 0xFFFFFFFFu - 1000; n != 0; n++) check(n);
}

TEST(OsysMath, RoundedDivisions)
{
	struct
	{
		int32_t a, b, want;
	} div[] = { { 5, 3, 2 }, { 1, 3, 0 }, { -5, 2, -3 }, { 5, -2, -3 }, { -5, -2, 3 }, { 7, 2, 4 }, { -7, 2, -4 },
		{ 5, 4, 1 }, { 6, 4, 2 }, { 0, 5, 0 }, { 9, 0, 0 }, { INT32_MIN, 1, INT32_MIN }, { INT32_MAX, 2, 1073741824 } };
	for (auto& c : div) EXPECT_EQ(div_round(c.a, c.b), c.want) << c.a << "/" << c.b;
	struct
	{
		int32_t a, b, c, want;
	} fixed[] = { { 3, 7, 10, 5 }, { 10, 3, 1, 3 }, { 0, 7, 10, 0 }, { 1, 1000, 10000, 10 } };
	for (auto& c : fixed) EXPECT_EQ(div_round_fixed(c.a, c.b, c.c), c.want) << c.a << "*" << c.c << "/" << c.b;
	// Scaling up and back down never loses the start value.
	for (int32_t a = 0; a < 2000; a++) {
		int32_t up = div_round_fixed(a, 441, 480);
		EXPECT_GE((int64_t)up * 441 / 480, a) << a;
	}
}

TEST(OsysMath, MatricesMultiplyOnTheRight)
{
	auto apply = [](const float* m, float x, float y, float z, float* out) {
		float v[4] = { x, y, z, 1 };
		for (int r = 0; r < 4; r++) {
			out[r] = 0;
			for (int c = 0; c < 4; c++) out[r] += m[c * 4 + r] * v[c];
		}
	};
	float m[16], p[4];
	matrix_identity(m);
	for (int i = 0; i < 16; i++) EXPECT_EQ(m[i], (i % 5 == 0) ? 1.0f : 0.0f);

	// Translate then scale: the scale acts first on a point (m = T x S).
	matrix_translate(m, 10, 20, 30);
	matrix_scale(m, 2, 3, 4);
	apply(m, 1, 1, 1, p);
	EXPECT_FLOAT_EQ(p[0], 12);
	EXPECT_FLOAT_EQ(p[1], 23);
	EXPECT_FLOAT_EQ(p[2], 34);
	EXPECT_FLOAT_EQ(p[3], 1);

	matrix_identity(m);
	matrix_rotate(m, 90, 0, 0, 5);   // the axis is normalised
	apply(m, 1, 0, 0, p);
	EXPECT_NEAR(p[0], 0, 1e-6);
	EXPECT_NEAR(p[1], 1, 1e-6);
	matrix_rotate(m, 90, 1, 0, 0);
	apply(m, 0, 1, 0, p);   // y -> z about x, then z stays about z
	EXPECT_NEAR(p[0], 0, 1e-6);
	EXPECT_NEAR(p[1], 0, 1e-6);
	EXPECT_NEAR(p[2], 1, 1e-6);

	matrix_identity(m);
	matrix_ortho(m, 0, 640, 480, 0, -1, 1);   // screen pixels, y down
	struct
	{
		float x, y, wx, wy;
	} corners[] = { { 0, 0, -1, 1 }, { 640, 480, 1, -1 }, { 320, 240, 0, 0 } };
	for (auto& c : corners) {
		apply(m, c.x, c.y, 0, p);
		EXPECT_NEAR(p[0], c.wx, 1e-6);
		EXPECT_NEAR(p[1], c.wy, 1e-6);
		EXPECT_NEAR(p[2], 0, 1e-6);
	}
	apply(m, 0, 0, 1, p);
	EXPECT_NEAR(p[2], -1, 1e-6);
}

TEST_F(OsysTest, OpenUrlPassesOneArgumentWithoutAShell)
{
	std::string bin = test_dir() + "/bin";
	mkdir(bin.c_str(), 0700);
	std::string out = test_dir() + "/argv";
	// The stub records its argument count and its first argument byte for byte.
	std::string stub = "#!/bin/sh\n{ printf '%s\\n' \"$#\"; printf '%s' \"$1\"; } > '" + out + ".tmp'\n/bin/mv '" + out +
		".tmp' '" + out + "'\n";
	const char* old_path = getenv("PATH");
	std::string saved = old_path ? old_path : "";
	struct
	{
		const char* program;
		const char* url;
	} cases[] = {
		{ "xdg-open", "https://example.org/manual.html#toolbars" },
		{ "xdg-open", "http://x/a b\"c'd;$(touch pwned)`touch pwned2` | & > *" },
		{ "sensible-browser", "http://x/#analog_generator" },
	};
	for (auto& c : cases) {
		unlink((bin + "/xdg-open").c_str());
		unlink((bin + "/sensible-browser").c_str());
		unlink(out.c_str());
		std::string prog = bin + "/" + c.program;
		ASSERT_TRUE(write_file(prog, stub));
		chmod(prog.c_str(), 0700);
		// Only the stub directory on PATH: with no xdg-open there, the second
		// program is started.
		setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
		if (!strcmp(c.program, "sensible-browser")) setenv("PATH", bin.c_str(), 1);
		open_url(&wm, c.url);
		setenv("PATH", saved.c_str(), 1);
		ASSERT_TRUE(wait_for_file(out)) << c.program;
		EXPECT_EQ(read_file(out), std::string("1\n") + c.url);
		EXPECT_FALSE(file_exists(test_dir() + "/work/pwned"));
		EXPECT_FALSE(file_exists(test_dir() + "/work/pwned2"));
		EXPECT_TRUE(no_children_left()) << "a browser child was not reaped";
	}
	open_url(&wm, nullptr);
}

TEST_F(OsysTest, ClipboardWithoutDisplayUsesSdl)
{
	EXPECT_EQ(oclipboard_copy(&wm, "1:/missing"), -1);
	write_file("empty.txt", "");
	EXPECT_EQ(oclipboard_copy(&wm, "1:/empty.txt"), -1);
	EXPECT_EQ(oclipboard_copy(&wm, nullptr), -1);
	// Nothing was put there, so nothing comes back.
	EXPECT_EQ(oclipboard_paste(&wm), nullptr);

	write_file("text.txt", "hello clipboard\nsecond line");
	ASSERT_EQ(oclipboard_copy(&wm, "1:/text.txt"), 0);
	char* name = oclipboard_paste(&wm);
	ASSERT_NE(name, nullptr);
	EXPECT_STREQ(name, "3:/ombrel_clipboard");
	EXPECT_EQ(take_file(name), "hello clipboard\nsecond line");
}

TEST_F(OsysTest, ClipboardThroughTheX11Seam)
{
	static const oclipboard_x11_ops ops = { fake_has_display, fake_take, fake_request, fake_on_event_thread, nullptr,
		fake_mailbox };
	oclipboard_set_x11_ops(&ops);
	wm.mbox = ombox_new();
	g_take_calls = 0;

	write_file("text.txt", "copied");
	ASSERT_EQ(oclipboard_copy(&wm, "1:/text.txt"), 0);
	EXPECT_EQ(g_take_calls, 1);
	EXPECT_EQ(read_file(std::string(ofs_get_temp_path()) + "ombrel_clipboard"), "copied");

	g_offer = std::string("from X\0with a zero", 18);
	EXPECT_EQ(take_file(oclipboard_paste(&wm)), g_offer);

	// A paste started while one waits goes straight to the SDL clipboard.
	oclipboard_set_x11_ops(nullptr);
	ASSERT_EQ(oclipboard_copy(&wm, "1:/text.txt"), 0);   // into SDL's clipboard
	oclipboard_set_x11_ops(&ops);
	g_nested_paste = true;
	g_offer = "outer";
	EXPECT_EQ(take_file(oclipboard_paste(&wm)), "outer");
	g_nested_paste = false;
	EXPECT_EQ(g_nested_result, "copied");

	// An answer without data (nothing to paste) ends the paste with nothing,
	// not with what another clipboard holds after waiting on.
	g_offer = "";
	g_empty_answer = true;
	EXPECT_EQ(oclipboard_paste(&wm), nullptr);
	g_empty_answer = false;
	ombox_remove(wm.mbox);
}

TEST_F(OsysTest, HostAddresses)
{
	char* main_addr = nullptr;
	char* all = nullptr;
	ASSERT_EQ(onet_get_host_info(nullptr, &main_addr, &all), 0);
	ASSERT_NE(all, nullptr);
	std::string list = all;
	EXPECT_TRUE(list.empty() || (list.back() != ' ' && list.front() != ' '));
	EXPECT_EQ(list.find("127.0.0.1"), std::string::npos);
	// Every word is an address.
	size_t pos = 0;
	while (pos < list.size()) {
		size_t end = list.find(' ', pos);
		if (end == std::string::npos) end = list.size();
		std::string a = list.substr(pos, end - pos);
		unsigned char buf[16];
		EXPECT_TRUE(inet_pton(AF_INET, a.c_str(), buf) == 1 || inet_pton(AF_INET6, a.c_str(), buf) == 1) << a;
		pos = end + 1;
	}
	if (main_addr) {
		EXPECT_EQ(std::string(main_addr).rfind("192.168.", 0), 0u);
		EXPECT_NE(list.find(main_addr), std::string::npos);
	}
	omem_free(main_addr);
	omem_free(all);
	// Without outputs it only logs.
	EXPECT_EQ(onet_get_host_info(nullptr, nullptr, nullptr), 0);
}
