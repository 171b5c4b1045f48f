// The command line: option parsing in process, and the command-line render run
// as the real program on project files saved here.
#include "app/shell/cmdline.h"
#include "engine/export.h"
#include "engine/export_fixture.h"
#include "base/oprofile.h"
#include "engine/project.h"
#include "synth/modules/modules.h"
#include "wm/wm.h"
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// One row of the parse table: the words that follow the program name and the fields the parse must
// leave. A null file or output means the row expects none to be set.
struct parse_case
{
	std::vector<const char*> words;
	const char* file;
	int volume, line, play;
	const char* output;
	int format, seen;
};

// Rows trace the parser's rules. "-v 1000" comes back as 400, while "-v -20" is kept. With two -of
// options the last one wins: "wav32 wav16" gives 0. A later bare word replaces an earlier one ("x"
// then "y" gives "y"). "-cfg" and "-id" take their values without counting in seen. An unknown
// option such as "-zzz" does not swallow the next word.
TEST(CmdlineTest, ParsesOptions)
{
	// The line value expected in every row that has no -t.
	const int N = APP_CMDLINE_NO_LINE;
	const parse_case cases[] = {
		{ { "song.kalder" }, "song.kalder", -1, N, 0, nullptr, 0, 0 },
		{ { "-v", "1000" }, nullptr, 400, N, 0, nullptr, 0, 1 },
		{ { "-v", "-20" }, nullptr, -20, N, 0, nullptr, 0, 1 },
		{ { "a", "-v" }, "a", -1, N, 0, nullptr, 0, 0 },   // a value-less last option counts nothing
		{ { "-t", "12", "-p" }, nullptr, -1, 12, 1, nullptr, 0, 2 },
		{ { "-of", "wav32", "-of", "wav24" }, nullptr, -1, N, 0, nullptr, 1, 2 },
		{ { "-of", "wav32", "-of", "wav16" }, nullptr, -1, N, 0, nullptr, 0, 2 },
		{ { "-cfg", "a=1|b=2", "-id", "3", "x", "-o", ".", "y" }, "y", -1, N, 0, ".", 0, 1 },
		{ { "-zzz", "x" }, "x", -1, N, 0, nullptr, 0, 0 },
	};
	for (const parse_case& c : cases) {
		// argv[0] is the program name, as a real start gives, so the parser meets the row's words
		// from index 1 on.
		std::vector<char*> argv { (char*)"kalder" };
		for (const char* w : c.words) argv.push_back((char*)w);
		app_cmdline cl;
		app_parse_cmdline((int)argv.size(), argv.data(), &cl);
		// The first word names the row in a failure message. The two -v rows and the two -of rows
		// share theirs, so check the other fields to tell them apart.
		SCOPED_TRACE(c.words[0]);
		EXPECT_STREQ(cl.file, c.file);
		EXPECT_EQ(cl.volume, c.volume);
		EXPECT_EQ(cl.line, c.line);
		EXPECT_EQ(cl.play, c.play);
		EXPECT_STREQ(cl.output, c.output);
		EXPECT_EQ(cl.output_format, c.format);
		EXPECT_EQ(cl.seen, c.seen);
	}
}

// The second argument is read against 256. 128 gives 50%. 129 still gives 50%, so nothing new is
// printed. 256 prints 100%. The call with 0 matches the reset last value and prints nothing.
TEST(CmdlineTest, ProgressPrintsChangedPercentages)
{
	// Reset first so a value left by an earlier test cannot hide the first print.
	console_progress_last = 0;
	testing::internal::CaptureStdout();
	console_progress(nullptr, 0);
	console_progress(nullptr, 128);
	console_progress(nullptr, 129);
	console_progress(nullptr, 256);
	// Each figure ends with a carriage return, so on a terminal the next figure overwrites it in
	// place.
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "50%       \r100%       \r");
}

// Saves a song made by `build` as a project file.
template <typename F> void save_song(const std::string& path, F build)
{
	export_song s;
	build(s);
	// An ASSERT inside a helper returns only from the helper, so a failed save does not stop the
	// calling test by itself.
	ASSERT_EQ(kalder_save_proj(path.c_str(), 0, &s.e), 0);
}

void save_plain_song(const std::string& path, int lines = 16)
{
	save_song(path, [lines](export_song& s) { s.one_pattern_song(lines); });
}

// Runs the program with its standard error captured apart. The sound server is
// never started for it: a render opens whatever device there is, or none.
int run(const std::vector<std::string>& args, std::string* err = nullptr, std::vector<std::string> env = {},
	std::string* out_text = nullptr)
{
	// Added to every run so a render never launches a JACK server.
	env.push_back("JACK_NO_START_SERVER=1");
	std::string err_path = test_dir() + "/tmp/stderr.txt";
	// Text the test has buffered must reach the real standard error before fd 2 is pointed at the
	// file.
	fflush(stderr);
	// Kept so fd 2 can be put back once the run is over.
	int saved = dup(2);
	int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
	dup2(fd, 2);
	// dup2 holds its own reference to the file, so this descriptor is no longer needed.
	close(fd);
	std::string out;
	int r = run_kalder(args, &out, false, env);
	if (out_text) *out_text = out;
	dup2(saved, 2);
	close(saved);
	// Read only after fd 2 is restored, so the file holds the whole run. O_TRUNC starts each run's
	// capture empty.
	if (err) *err = read_file(err_path);
	return r;
}

// Every render fixes the rate, so sizes, sox results and byte comparisons do not depend on the
// profile.
const std::string FREQ = "frequency=44100";

// Collects the command's standard output through popen. The status is the wait status from pclose,
// or -1 when popen fails. Standard error is not captured unless the command redirects it.
std::string shell(const std::string& cmd, int* status)
{
	std::string out;
	FILE* p = popen(cmd.c_str(), "r");
	if (!p) {
		*status = -1;
		return out;
	}
	char buf[1024];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
	*status = pclose(p);
	return out;
}

// Both sox and soxi must be found on the PATH.
bool have_sox()
{
	return system("command -v sox >/dev/null 2>&1 && command -v soxi >/dev/null 2>&1") == 0;
}

// 338688 frames at 44100 Hz is 7.68 s, or 0.12 s for each of the 64 lines. Each 16-bit stereo
// frame is 4 bytes, and the file adds a 44-byte header. WAV tag 1 is integer PCM. A peak above
// 1000 shows the file is not silence.
TEST(CmdlineTest, RendersExactLengthThatSoxAccepts)
{
	save_plain_song("song.kalder", 64);
	ASSERT_EQ(run({ "song.kalder", "-cfg", FREQ, "-o", "out.wav" }), 0);
	std::string f = read_file("out.wav");
	wav_header h;
	ASSERT_TRUE(parse_wav(f, &h));
	EXPECT_EQ(h.tag, 1);
	EXPECT_EQ(h.channels, 2);
	EXPECT_EQ(h.bits, 16);
	EXPECT_EQ(h.rate, 44100u);
	EXPECT_EQ(h.data_size, 338688u * 4);
	EXPECT_EQ(f.size(), 44u + 338688u * 4);
	EXPECT_GT(peak16(f), 1000);
	ASSERT_TRUE(have_sox()) << "sox (a declared dependency) is missing";
	int st;
	// soxi -s prints the sample count per channel, which must match the frame count above.
	EXPECT_EQ(shell("soxi -s out.wav", &st), "338688\n");
	EXPECT_EQ(st, 0);
	EXPECT_EQ(shell("soxi -c out.wav", &st), "2\n");
	EXPECT_EQ(shell("soxi -b out.wav", &st), "16\n");
	// sox reads the whole file to a null output, so status 0 means it accepted every sample.
	shell("sox out.wav -n stat 2>&1", &st);
	EXPECT_EQ(st, 0);
}

// WAV tag 3 is IEEE float, and a block align of 8 is 2 channels of 4 bytes each.
TEST(CmdlineTest, Wav32IsFloat)
{
	save_plain_song("song.kalder", 8);
	ASSERT_EQ(run({ "song.kalder", "-cfg", FREQ, "-of", "wav32", "-o", "out.wav" }), 0);
	wav_header h;
	ASSERT_TRUE(parse_wav(read_file("out.wav"), &h));
	EXPECT_EQ(h.tag, 3);
	EXPECT_EQ(h.bits, 32);
	EXPECT_EQ(h.block_align, 8);
	ASSERT_TRUE(have_sox()) << "sox (a declared dependency) is missing";
	int st;
	EXPECT_EQ(shell("soxi -b out.wav", &st), "32\n");
	shell("sox out.wav -n stat 2>&1", &st);
	EXPECT_EQ(st, 0);
}

// The two runs at 100 must give identical bytes, so the render is deterministic. Half volume must
// give half the peak within 2, allowing for rounding.
TEST(CmdlineTest, VolumeScalesAndRendersRepeat)
{
	save_plain_song("song.kalder", 8);
	ASSERT_EQ(run({ "song.kalder", "-cfg", FREQ, "-v", "100", "-o", "full.wav" }), 0);
	ASSERT_EQ(run({ "song.kalder", "-cfg", FREQ, "-v", "100", "-o", "again.wav" }), 0);
	ASSERT_EQ(run({ "song.kalder", "-cfg", FREQ, "-v", "50", "-o", "half.wav" }), 0);
	std::string full = read_file("full.wav");
	EXPECT_EQ(full, read_file("again.wav"));
	int p = peak16(full);
	ASSERT_GT(p, 1000);
	EXPECT_NEAR(peak16(read_file("half.wav")), p / 2, 2);
}

// "-o ." writes a .wav named after the input, beside it. The extension is taken from the file name
// only: "dir.x/song" gives "dir.x/song.wav", never "dir.wav".
TEST(CmdlineTest, DotDerivesTheOutputName)
{
	mkdir("dir.x", 0700);
	save_plain_song("song.kalder", 2);
	save_plain_song("dir.x/song", 2);
	ASSERT_EQ(run({ "song.kalder", "-cfg", FREQ, "-o", "." }), 0);
	EXPECT_TRUE(file_exists("song.wav"));
	ASSERT_EQ(run({ "dir.x/song", "-cfg", FREQ, "-o", "." }), 0);
	EXPECT_TRUE(file_exists("dir.x/song.wav"));
	EXPECT_FALSE(file_exists("dir.wav"));
}

// An empty song renders to the bare 44-byte header. Offset 40 holds the data chunk's size, which
// must be 0.
TEST(CmdlineTest, EmptyProjectGivesHeaderOnly)
{
	save_song("empty.kalder", [](export_song&) {});
	ASSERT_EQ(run({ "empty.kalder", "-cfg", FREQ, "-o", "empty.wav" }), 0);
	std::string f = read_file("empty.wav");
	ASSERT_EQ(f.size(), 44u);
	EXPECT_EQ(le32(f, 40), 0u);
}

// The inputs are a missing file, a project cut in half, 4000 repeated bytes and a valid WAV. Each
// must fail, leave no out.wav and name the input after "Can't render".
TEST(CmdlineTest, BadInputsWriteNothingAndFail)
{
	save_plain_song("song.kalder", 16);
	std::string whole = read_file("song.kalder");
	write_file("cut.kalder", whole.substr(0, whole.size() / 2));
	write_file("noise.bin", std::string(4000, '\x5a'));
	// The render gives a real WAV file to try as input below.
	ASSERT_EQ(run({ "song.kalder", "-cfg", FREQ, "-o", "sample.wav" }), 0);   // a sample, not a song
	for (const char* in : { "missing.kalder", "cut.kalder", "noise.bin", "sample.wav" }) {
		SCOPED_TRACE(in);
		std::string err;
		EXPECT_NE(run({ in, "-cfg", FREQ, "-o", "out.wav" }, &err), 0);
		EXPECT_FALSE(file_exists("out.wav"));
		EXPECT_NE(err.find(in), std::string::npos) << err;
		EXPECT_NE(err.find("Can't render"), std::string::npos) << err;
	}
}

TEST(CmdlineTest, AProjectOverTheMemoryBudgetSaysSoOnStandardError)
{
	// One Delay record repeated thousands of times: a small file asking for
	// gigabytes. The load stops at the budget and the render tells why.
	save_song("one.kalder", [](export_song& s) {
		int d = tsynth_add_module(-1, tsynth_delay, "Delay", 0, 0, 0, 0, s.e.bpm, s.e.speed, s.e.net);
		ASSERT_GT(d, 0);
		tsynth_do_command(d, TSYNTH_CMD_SETUP_FINISHED, s.e.net);
	});
	std::string f = read_file("one.kalder");
	// The end of the run of blocks from `at` that ends with a "SEND" block.
	auto end_of_record = [&](size_t at) {
		while (at + 8 <= f.size()) {
			uint32_t size;
			memcpy(&size, f.data() + at + 4, 4);
			bool last = f.compare(at, 4, "SEND") == 0;
			at += 8 + (size_t)size;
			if (last) return at;
		}
		return std::string::npos;
	};
	// The first record, from the first "SFFF", is kept once. The record after it, up to delay_end,
	// is the one copied, 3000 times in all (1 + 2999). The rest of the file then follows
	// unchanged.
	size_t first = f.find("SFFF");
	ASSERT_NE(first, std::string::npos);
	size_t out_end = end_of_record(first);
	size_t delay_end = end_of_record(out_end);
	ASSERT_NE(delay_end, std::string::npos);
	std::string big = f.substr(0, delay_end);
	for (int i = 1; i < 3000; i++) big += f.substr(out_end, delay_end - out_end);
	write_file("many.kalder", big + f.substr(delay_end));
	std::string err;
	EXPECT_EQ(run({ "many.kalder", "-cfg", FREQ, "-o", "out.wav" }, &err), 1);
	EXPECT_NE(err.find("Can't render many.kalder: the project needs more than 512 MB of memory"), std::string::npos)
		<< err;
	EXPECT_FALSE(file_exists("out.wav"));
}

// A missing folder and /dev/full, where every write fails on Linux, must both make the run fail
// and name the output. err is refilled by each run.
TEST(CmdlineTest, UnwritableOutputFails)
{
	save_plain_song("song.kalder", 4);
	std::string err;
	EXPECT_NE(run({ "song.kalder", "-cfg", FREQ, "-o", "no-such-dir/out.wav" }, &err), 0);
	EXPECT_NE(err.find("no-such-dir/out.wav"), std::string::npos) << err;
	if (file_exists("/dev/full")) {
		EXPECT_NE(run({ "song.kalder", "-cfg", FREQ, "-o", "/dev/full" }, &err), 0);
		EXPECT_NE(err.find("/dev/full"), std::string::npos) << err;
	}
}

// lstat does not follow links, so S_ISREG proves song.wav was replaced by a real file, not written
// through to the victim.
TEST(CmdlineTest, ALinkBesideTheSongIsReplacedNeverWrittenThrough)
{
	// A song folder may come with a song.wav link to one of the user's files;
	// naming the output "." writes song.wav beside the song.
	std::string victim = test_dir() + "/home/victim";
	write_file(victim, "precious");
	ASSERT_EQ(symlink(victim.c_str(), "song.wav"), 0);
	save_plain_song("song.kalder", 2);
	ASSERT_EQ(run({ "song.kalder", "-cfg", FREQ, "-o", "." }), 0);
	EXPECT_EQ(read_file(victim), "precious");
	struct stat st;
	ASSERT_EQ(lstat("song.wav", &st), 0);
	EXPECT_TRUE(S_ISREG(st.st_mode));
	wav_header h;
	EXPECT_TRUE(parse_wav(read_file("song.wav"), &h));

	// A link to a pipe is refused: nothing waits for a reader, the link stays.
	ASSERT_EQ(mkfifo((test_dir() + "/home/fifo").c_str(), 0600), 0);
	ASSERT_EQ(symlink((test_dir() + "/home/fifo").c_str(), "pipe.wav"), 0);
	std::string err;
	EXPECT_NE(run({ "song.kalder", "-cfg", FREQ, "-o", "pipe.wav" }, &err), 0);
	EXPECT_NE(err.find("pipe.wav"), std::string::npos) << err;
	ASSERT_EQ(lstat("pipe.wav", &st), 0);
	// The name must still be the link afterwards, so the refusal neither followed it nor removed
	// it.
	EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// The size of the render's hidden temporary file for song.wav, or -1.
int64_t render_tmp_size(std::string* name)
{
	int64_t size = -1;
	DIR* d = opendir(".");
	while (dirent* e = d ? readdir(d) : nullptr) {
		struct stat st;
		if (strncmp(e->d_name, ".song.wav.tmp", 13) == 0 && stat(e->d_name, &st) == 0) {
			size = st.st_size;
			*name = e->d_name;
		}
	}
	if (d) closedir(d);
	return size;
}

// The render is watched from outside. Once its hidden temporary file passes 1 MiB (1 << 20 bytes),
// the render is killed. The old song.wav must be untouched, and the leftover temporary file must
// still be there.
TEST(CmdlineTest, AKilledRenderLeavesThePreviousFileWhole)
{
	save_plain_song("short.kalder", 4);
	ASSERT_EQ(run({ "short.kalder", "-cfg", FREQ, "-o", "song.wav" }), 0);
	std::string previous = read_file("song.wav");
	wav_header h;
	ASSERT_TRUE(parse_wav(previous, &h));

	// Minutes of sound at 1 BPM and speed 31: the render is killed long before.
	save_song("long.kalder", [](export_song& s) {
		int slot = s.one_pattern_song(4);
		s.effect(slot, 1, 0, 0x0F, 31);
		s.effect(slot, 2, 0, 0x1F, 1);
	});
	exec_plan plan;
	make_exec_plan(&plan, { KALDER_BIN, "long.kalder", "-cfg", FREQ, "-o", "song.wav" }, { "JACK_NO_START_SERVER=1" });
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		// Standard output and error share killed.log, so a failure message can show why the render
		// stopped early.
		int out = open("killed.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
		dup2(out, 1);
		dup2(out, 2);
		execve(KALDER_BIN, plan.argv.data(), plan.envp.data());
		_exit(127);
	}
	std::string tmp;
	bool growing = false;
	int status = -1;
	// Polls every 1 ms for at most 120000 rounds, about two minutes. A child that ends by itself
	// sets pid to 0, so it is not killed, and its status is kept for the message.
	for (int i = 0; i < 120000 && !growing; i++) {
		growing = render_tmp_size(&tmp) > (1 << 20);
		if (!growing && waitpid(pid, &status, WNOHANG) == pid) {
			pid = 0;
			break;
		}
		if (!growing) usleep(1000);
	}
	if (pid > 0) {
		kill(pid, SIGKILL);
		waitpid(pid, nullptr, 0);
	}
	// growing stays false both when the render ended early and when the time ran out, and the
	// message covers both cases.
	ASSERT_TRUE(growing) << "the render never wrote a megabyte; it ended with status " << status << ":\n"
						 << read_file("killed.log");
	EXPECT_EQ(read_file("song.wav"), previous);
	EXPECT_TRUE(file_exists(tmp));

	// The next render of that name clears the killed one's leftover.
	ASSERT_EQ(run({ "short.kalder", "-cfg", FREQ, "-o", "song.wav" }), 0);
	EXPECT_FALSE(file_exists(tmp));
	EXPECT_EQ(read_file("song.wav"), previous);
}

// The second run names the sdl driver with settings no device could open. It must still give the
// same bytes as the first run.
TEST(CmdlineTest, RendersWithoutTouchingASoundDevice)
{
	save_plain_song("song.kalder", 8);
	std::string out;
	ASSERT_EQ(run({ "song.kalder", "-cfg", FREQ, "-o", "dev.wav" }, nullptr, {}, &out), 0);
	// No driver is even tried: nothing is asked of a device or a server, and
	// the file is the same whatever driver the profile names.
	EXPECT_EQ(out.find("Desired audio buffer size"), std::string::npos) << out;
	EXPECT_EQ(out.find("Switching to"), std::string::npos) << out;
	ASSERT_EQ(run({ "song.kalder", "-cfg", FREQ + "|audiodriver=sdl", "-o", "offline.wav" }, nullptr,
				  { "SDL_AUDIODRIVER=none", "AUDIODEV=/nonexistent" }, &out),
		0);
	EXPECT_EQ(out.find("Desired audio buffer size"), std::string::npos) << out;
	EXPECT_EQ(read_file("dev.wav"), read_file("offline.wav"));
}

// "exporttest" renders without creating that file, while "exporttest.wav" is an ordinary output
// name.
TEST(CmdlineTest, ExportTestRendersWithoutWriting)
{
	save_plain_song("song.kalder", 4);
	ASSERT_EQ(run({ "song.kalder", "-cfg", FREQ, "-o", "exporttest" }), 0);
	EXPECT_FALSE(file_exists("exporttest"));
	ASSERT_EQ(run({ "song.kalder", "-cfg", FREQ, "-o", "exporttest.wav" }), 0);
	EXPECT_TRUE(file_exists("exporttest.wav"));
}

}

namespace {

// The render never writes over the file it reads, under its own name or another.
TEST(CmdlineTest, OutputOntoTheInputIsRefused)
{
	// The input is tried under three names: its own, a "./" spelling, and a hard link to the same
	// file. Each must be refused with exit status 1, and the bytes must stay the same. The first
	// unlink clears a link left by an earlier run.
	save_plain_song("self.kalder", 4);
	std::string before = read_file("self.kalder");
	unlink("alias.kalder");
	ASSERT_EQ(link("self.kalder", "alias.kalder"), 0);
	for (const char* out : { "self.kalder", "./self.kalder", "alias.kalder" }) {
		SCOPED_TRACE(out);
		std::string err;
		EXPECT_EQ(run({ "self.kalder", "-cfg", FREQ, "-o", out }, &err), 1);
		EXPECT_NE(err.find("the output is the input file"), std::string::npos) << err;
		EXPECT_EQ(read_file("self.kalder"), before);
	}
	unlink("alias.kalder");
}

// A 1 KB project whose pattern lies at line 0x7FFFFFF0: the pattern is dropped
// at load, so the render is a header only, at once.
TEST(CmdlineTest, PatternFarOutOnTheTimelineRendersAtOnce)
{
	// Both helpers write a 4-byte id, then a size, then the payload, in the host's byte order.
	auto int_block = [](const char* id, int32_t v) {
		std::string b(id, 4);
		uint32_t size = 4;
		b.append((const char*)&size, 4);
		b.append((const char*)&v, 4);
		return b;
	};
	auto block = [](const char* id, const std::string& payload) {
		std::string b(id, 4);
		uint32_t size = (uint32_t)payload.size();
		b.append((const char*)&size, 4);
		return b + payload;
	};
	std::string icon(32, '\x01');
	std::string file = std::string("KLDR\0\0\0\0", 8) + block("PDTA", std::string(4 * 16 * 8, '\0')) +
		int_block("PCHN", 4) + int_block("PLIN", 16) + int_block("PYSZ", 32) + block("PICO", icon) +
		int_block("PFFF", 0) + int_block("PXXX", 0x7FFFFFF0) + int_block("PYYY", 0) + block("PEND", "");
	write_file("far.kalder", file);
	// The render must succeed and write only the 44-byte header.
	ASSERT_EQ(run({ "far.kalder", "-cfg", FREQ, "-o", "far.wav" }), 0);
	std::string f = read_file("far.wav");
	ASSERT_EQ(f.size(), 44u);
	EXPECT_EQ(le32(f, 40), 0u);
}

}

namespace {
// The hooks are lambdas without captures, so they count through these globals.
int g_render_sleeps;
int g_render_frames;

// The render in process, with the window manager's sleep seam counting: its
// progress runs the loop, which must get frames but never wait for them.
TEST(CmdlineTest, RenderNeverPacesTheLoop)
{
	framework_scope fw;
	save_plain_song("paced.kalder", 64);
	// In process, without -cfg, the render reads these settings from the profile. They are removed
	// at the end.
	oprofile_set_str_value("nowin", "1", nullptr);
	oprofile_set_str_value("frequency", "44100", nullptr);
	g_render_sleeps = g_render_frames = 0;
	window_manager wm = {};
	wm.sleep_ms = [](uint32_t) { g_render_sleeps++; };
	wm.event_hook = [](const wm_event* evt, window_manager*) { g_render_frames += evt->type == EVT_FRAME; };
	ASSERT_EQ(wm_init("test", 800, 600, 0, &wm), 0);
	app_cmdline cl;
	std::vector<const char*> argv { "kalder", "paced.kalder", "-o", "paced.wav" };
	app_parse_cmdline((int)argv.size(), (char* const*)argv.data(), &cl);
	// The render runs in process and must return -2. Its progress drives the loop: frames are
	// counted and no sleep is allowed.
	EXPECT_EQ(app_cmdline_render(&wm, &cl), -2);
	EXPECT_GT(g_render_frames, 0);
	EXPECT_EQ(g_render_sleeps, 0);
	// afterwards an idle loop is paced again
	EXPECT_EQ(wm.no_frame_pacing, 0);
	// A single idle pass afterwards must sleep exactly once.
	wm_do_events(nullptr, &wm);
	EXPECT_EQ(g_render_sleeps, 1);
	wm_deinit(&wm);
	oprofile_remove_key("nowin", nullptr);
	oprofile_remove_key("frequency", nullptr);
}
}
