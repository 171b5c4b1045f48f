// The MIDI selectors against real MIDI ports: a private `jackd -d dummy`, the
// main window's engine rendering slot 0 of a JACK sound stream (its keyboards
// read inside the JACK process callback), and the project's midisend tool as
// the outside device "kbdsrc".
//
// JACK input ports keep the connections made to them (restored when they open
// again) instead of connecting to the device by name, so the first connection
// is made here as the user would make it.
//
// The port swap case repeats the MIDI page's reconnection while the process
// thread renders and reads the keyboard ports: under AddressSanitizer a port
// freed under the reader shows, under ThreadSanitizer (build the file with
// -fsanitize=thread) an access to the port table or the keyboard record
// outside the engine's lock does.
#include "app_prefs_fixture.h"
#include "base/jack_api.h"
#include "base/midi.h"
#include "base/othread.h"
#include "engine/engine.h"
#include "engine/rings.h"
#include "support/jack_server.h"
#include "synth/midi_io.h"
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = HANG_MS;
constexpr int kPollMs = 2;

struct srv_midi_selector_test : app_prefs_fixture
{
	jack_server server;
	pid_t sender = -1;
	int sender_in = -1;
	window* page = nullptr;
	window* kbd1 = nullptr;

	void SetUp() override
	{
		ASSERT_EQ(ojack_load(), 0) << "the JACK library is a dependency";
		ASSERT_TRUE(server.start(48000, 256, true, 10000)) << read_file(tmp_path("jackd.log"));
		widget_fixture::SetUp();
		ASSERT_EQ(oprofile_set_str_value("audiodriver", "jack", nullptr), 0);
		keys.push_back("audiodriver");
		tsynth_set_midi_hooks(tsynth_midi_client_hooks());
		s_asked.clear();
		s_answers.clear();
		s_actions = 0;
		midi_selector_popup_menu = popup_seam;
		ss = (ombrel_sound*)omem_znew(sizeof(ombrel_sound) + sizeof(uint32_t), "test");
		ASSERT_NE(ss, nullptr);
		ASSERT_EQ(ombrel_sound_init(ss, &wm, 0, -1, -1, 0), 0);
		ASSERT_STREQ(ombrel_sound_get_driver_name(ss), "jack");
		wm.sound = ss;
		main = new_window("Kalder", 0, 0, SCREEN_X, SCREEN_Y, 0, desktop, kalder_handler, &wm);
		ASSERT_NE(main, nullptr);
		show_window(main, &wm);
		md = check_kalder_win(main, "test");
		ASSERT_NE(md, nullptr);
		ASSERT_NE(md->engine, nullptr);
		ASSERT_NE(md->engine->net->midi_client, nullptr);
		ASSERT_NE(md->engine->midi_kbd, nullptr);
		page = under_main("Section", prefs_midi_handler, 0, 0, 400, 300);
		kbd1 = find_window_by_name(page, "MIDI controller 1", midi_selector_handler);
		ASSERT_NE(kbd1, nullptr);
		redraw();
		start_sender();
	}
	void TearDown() override
	{
		if (sender_in >= 0) close(sender_in);
		for (int i = 0; i < 500 && sender > 0; i++) {
			if (waitpid(sender, nullptr, WNOHANG) == sender) sender = -1;
			else usleep(10000);
		}
		end_process(&sender);
		// The engine and its MIDI client go with the window, before the stream.
		app_prefs_fixture::TearDown();
		tsynth_set_midi_hooks(nullptr);
		server.stop();
	}

	void start_sender()
	{
		std::string bin = KALDER_BIN;
		std::string tool = bin.substr(0, bin.rfind('/')) + "/midisend";
		ASSERT_EQ(access(tool.c_str(), X_OK), 0) << "midisend is built with the program";
		sender = spawn({ tool, "kbdsrc" }, tmp_path("midisend.txt"), &sender_in);
		ASSERT_GT(sender, 0);
		ASSERT_TRUE(wait_for([&] { return read_file(tmp_path("midisend.txt")).find("ready") != std::string::npos; },
			kWaitMs, kPollMs))
			<< read_file(tmp_path("midisend.txt"));
	}
	void send(const std::string& lines)
	{
		ASSERT_EQ(write(sender_in, lines.data(), lines.size()), (ssize_t)lines.size());
	}
	// Item of the device popup that names the port, -1 when absent.
	static int item_of(const std::string& menu, const std::string& port)
	{
		int item = 0;
		size_t from = 0;
		for (;;) {
			size_t end = menu.find('\n', from);
			if (menu.substr(from, end - from) == port) return item;
			if (end == std::string::npos) return -1;
			from = end + 1;
			item++;
		}
	}
	void choose_sender()
	{
		// The first popup lists the ports; the second answers with the sender's.
		s_asked.clear();
		s_answers = { -1 };
		click(kbd1->screen_x + 5, kbd1->screen_y + 5);
		ASSERT_EQ(s_asked.size(), 1u);
		int item = item_of(s_asked[0].text, "kbdsrc:out");
		ASSERT_GT(item, 0) << s_asked[0].text;
		s_answers = { item };
		click(kbd1->screen_x + 5, kbd1->screen_y + 5);
		ASSERT_GE(md->engine->midi_kbd->port[0], 0);
		// the port opens connected to the chosen device
		ASSERT_TRUE(wait_for([&] { return kbd1_connected(connections()); }, kWaitMs, 20)) << connections();
	}
	std::string connections()
	{
		std::string out;
		run_shell("jack_lsp -c", &out);
		return out;
	}
	static bool kbd1_connected(const std::string& lsp)
	{
		size_t at = lsp.find("kbdsrc:out\n");
		if (at == std::string::npos) return false;
		size_t next = lsp.find('\n', at + 11);
		return lsp.compare(at + 11, 3, "   ") == 0 && lsp.substr(at + 11, next - at - 11).find(":Keyboard1") != std::string::npos;
	}
	// Runs the window manager until the event selector shows something else
	// than the learn text.
	std::string learned(window* evsel)
	{
		midi_evt_selector_data* d = (midi_evt_selector_data*)evsel->data;
		wait_for([&] {
			wait_ms(20);
			return d->learn_timer < 0;
		}, kWaitMs, kPollMs);
		return caption(d->learn_button);
	}
};

TEST_F(srv_midi_selector_test, ChoosingTheSendersPortConnectsKeyboard1AndLearnsFromIt)
{
	ASSERT_NO_FATAL_FAILURE(choose_sender());
	EXPECT_EQ(s_asked[0].title, "MIDI device");
	EXPECT_STREQ(oprofile_get_str_value("midi_kbd", nullptr, nullptr), "kbdsrc:out");
	EXPECT_EQ(oprofile_get_int_value("midi_kbd_ch", -1, nullptr), 1);
	kalder_midi_kbd* k = md->engine->midi_kbd;
	EXPECT_GE(k->port[0], 0);
	EXPECT_EQ(k->channel[0], 0);

	window* evsel = under_main("MIDI", midi_evt_selector_handler, 0, 400, 300, wm.text_field_ysize);
	ASSERT_NE(evsel, nullptr);
	midi_evt_selector_data* d = (midi_evt_selector_data*)evsel->data;
	redraw();
	click(d->learn_button->screen_x + 2, d->learn_button->screen_y + 2);
	ASSERT_GE(d->learn_timer, 0);
	send("cc 7 100\n");
	EXPECT_EQ(learned(evsel), "1:CC7");

	// One NRPN sequence, sent in one period, is one message.
	click(d->learn_button->screen_x + 2, d->learn_button->screen_y + 2);
	ASSERT_GE(d->learn_timer, 0);
	send("cc 99 0\ncc 98 5\ncc 6 64\n");
	EXPECT_EQ(learned(evsel), "1:NRPN5");

	click(d->learn_button->screen_x + 2, d->learn_button->screen_y + 2);
	send("pressure 64 2\n");
	click(d->learn_button->screen_x + 2, d->learn_button->screen_y + 2);   // stopped before the tick
	EXPECT_EQ(caption(d->learn_button), "1:NRPN5");
	EXPECT_EQ(kalder_shared(k->learn_cap).load(), 0);
	send("quit\n");
}

TEST_F(srv_midi_selector_test, PortSwapWhileTheProcessThreadReadsIsClean)
{
	ASSERT_NO_FATAL_FAILURE(choose_sender());
	kalder_midi_kbd* k = md->engine->midi_kbd;
	ASSERT_GE(k->port[0], 0);
	// Notes keep arriving while the port is closed and opened again.
	std::string notes;
	for (int i = 0; i < 40; i++) notes += "note 60 100\nnote 60 0\n";
	for (int round = 0; round < 20; round++) {
		send(notes.substr(0, 24 * 4));
		midi_selector_set_device(kbd1, round % 3 == 2 ? nullptr : "kbdsrc:out");
		midi_selector_set_channel(kbd1, round % 2 ? -1 : 0);
		kbd1->action_handler(kbd1->action_user_data, kbd1, &wm);
		ombrel_sound_stream_lock(ss);
		int port = k->port[0];
		ombrel_sound_stream_unlock(ss);
		EXPECT_EQ(port >= 0, round % 3 != 2) << round;
		otime_sleep(3);
	}
	ombrel_sound_stream_lock(ss);
	EXPECT_GE(k->port[0], 0);
	EXPECT_EQ(k->channel[0], -1);
	ombrel_sound_stream_unlock(ss);
	EXPECT_TRUE(wait_for([&] { return kbd1_connected(connections()); }, kWaitMs, 20)) << connections();
	send("quit\n");
}

}  // namespace
