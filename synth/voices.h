// Voice allocation shared by the polyphonic modules. A module keeps its voices
// in a fixed array of records that have `playing` (non-zero while the voice
// sounds) and `note_id` (the network's note id, -1 = none); Polyphony limits
// how many of them are rendered, counted from the first.
#pragma once

// The voice among the first `count` whose note id is `id`, or null.
template <class V> V* tsynth_find_voice(V* voices, int count, int id)
{
	for (int i = 0; i < count; i++)
		if (voices[i].note_id == id) return &voices[i];
	return nullptr;
}

// The voice a new note takes, 0..polyphony-1 (polyphony >= 1): `next` (the one
// taken last) when it is free, else the first free one after it, round robin,
// else the one after `next` is stolen. An idle module starts again at voice 0.
template <class V> int tsynth_choose_voice(const V* voices, int polyphony, int next, bool idle)
{
	if (idle) return 0;
	const int P = polyphony;
	int i = next;
	// After Polyphony was lowered the index may point past the voices that are
	// rendered; a note started there would never sound nor end.
	if (i < 0 || i >= P) i = 0;
	if (!voices[i].playing) return i;
	for (int k = 1; k < P; k++) {
		int j = (i + k) % P;
		if (!voices[j].playing) return j;
	}
	return i + 1 >= P ? 0 : i + 1;
}
