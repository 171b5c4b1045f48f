// The engine's transport under ThreadSanitizer: play, rewind and stop from one
// thread while another renders for some 10 s. The fields the two threads share
// without a lock must all be atomics, or this reports a data race.
#include "../engine/transport_race.h"
#include <cstdlib>
#include <gtest/gtest.h>

TEST(TransportRaceTsanTest, PlayStopRewindWhileRendering)
{
	// KALDER_TRANSPORT_ROUNDS asks for a number of rounds instead of the time.
	const char* env = getenv("KALDER_TRANSPORT_ROUNDS");
	if (env) transport_race(atoi(env));
	else transport_race(20, 10000);
}

TEST(TransportRaceTsanTest, RenderMovesAStoppedSongWhileRewinding)
{
	stopped_position_race(20000);
}
