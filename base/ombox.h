// Mailboxes of named messages with a lifetime.
#pragma once

struct ombox;

ombox* ombox_new();
void ombox_remove(ombox* mb);
