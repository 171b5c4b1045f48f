// Close requests a decorator queues reach only the window they were made for:
// window records are pooled, and one removed while its request waits in the
// queue may come back as another window before the request is dispatched.
#include "wm/decorator.h"
#include "wm/x11_device.h"
#include "wm_fixture.h"

namespace {

struct decorator_reuse_test : wm_fixture
{
	window* root = nullptr;

	void SetUp() override
	{
		wm_fixture::SetUp();
		root = show_screen_root(&wm);
		ASSERT_NE(root, nullptr);
	}

	window* decorate(uint32_t flags)
	{
		window* d = new_window_with_decorator("content", 300, 200, 0x123456, root, nullptr, record_handler, flags,
			&wm);
		EXPECT_NE(d, nullptr);
		show_window(d, &wm);
		recalc_regions(&wm);
		return d;
	}
	// New plain windows until one takes the record `old`; null when none did.
	window* reuse(const window* old)
	{
		for (int i = 0; i < 8; i++) {
			window* w = new_window("other", 0, 0, 10, 10, 0, root, record_handler, &wm);
			if (w == old) return w;
		}
		return nullptr;
	}
	int seen_by(const window* w, int type) const
	{
		int n = 0;
		for (const seen_event& s : s_seen) n += s.target == w && s.evt.type == type;
		return n;
	}
};

TEST_F(decorator_reuse_test, RequestsOfARemovedWindowDoNotReachItsReusedRecord)
{
	struct request_case
	{
		const char* what;
		int type;
		int (*action)(void*, window*, window_manager*);
	};
	const request_case cases[] = {
		{ "close button", EVT_CLOSE_REQUEST, decorator_close_action },
		{ "help button", EVT_HELP_REQUEST, decorator_help_action },
		{ "escape", EVT_CLOSE_REQUEST, nullptr },
	};
	for (const request_case& k : cases) {
		SCOPED_TRACE(k.what);
		window* d = decorate(DECOR_FLAG_CLOSE_BUTTON | DECOR_FLAG_HELP_BUTTON | DECOR_FLAG_ESCAPE_CLOSES);
		window* c = d->children[0];
		uint16_t old_id = c->id;
		if (k.action) {
			k.action(d->data, nullptr, &wm);
		} else {
			wm_event esc = {};
			esc.type = EVT_KEY_DOWN;
			esc.key = KEY_ESCAPE;
			esc.window = d;
			d->handler(&esc, &wm);
		}
		ASSERT_EQ(wm.events_count, 1u);
		// the dialog goes by another way before its request is dispatched
		remove_window(d, &wm);
		window* other = reuse(c);
		ASSERT_NE(other, nullptr) << "the content's record was not reused";
		ASSERT_NE(other->id, old_id);
		s_seen.clear();
		dispatch_all();
		EXPECT_EQ(seen_by(other, k.type), 0) << "a request for the removed content reached the new window";
		remove_window(other, &wm);
	}

	// Still delivered while the content lives.
	window* d = decorate(DECOR_FLAG_CLOSE_BUTTON);
	decorator_close_action(d->data, nullptr, &wm);
	s_seen.clear();
	dispatch_all();
	EXPECT_EQ(seen_by(d->children[0], EVT_CLOSE_REQUEST), 1);
}

// A decorator whose content went removes itself through the queue; its own
// record, reused meanwhile by another window, must not take that request.
TEST_F(decorator_reuse_test, SelfRemovalRequestDoesNotReachAReusedRecord)
{
	window* d = decorate(0);
	remove_window(d->children[0], &wm);
	draw_window_now(d, &wm);
	ASSERT_EQ(wm.events_count, 1u);
	remove_window(d, &wm);
	window* other = reuse(d);
	ASSERT_NE(other, nullptr) << "the decorator's record was not reused";
	s_seen.clear();
	dispatch_all();
	EXPECT_EQ(seen_by(other, EVT_CLOSE_REQUEST), 0);
	EXPECT_FALSE(other->flags & WIN_FLAG_REMOVED);
}

}
