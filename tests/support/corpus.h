// Real songs written by other programs (XM, MOD and MIDI files, and malformed
// ones) are not part of the repository: they are read from a folder beside the
// checkout, KALDER_CORPUS_DIR, which a clone on its own does not have. Tests
// and benchmarks reach a corpus file only through this header, so that a
// missing one is named, never played blind: a test stops before it starts a
// program, a server or a display, and is skipped, or fails where
// KALDER_REQUIRE_CORPUS=1 asks for the corpus (CI). The benchmarks give the
// same reason and report no figure.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <sys/stat.h>

// The folder, spelled without "..", as the messages name it.
inline std::string corpus_dir()
{
	return std::filesystem::path(KALDER_CORPUS_DIR).lexically_normal().string();
}

// A file or folder of the corpus by its name there, such as "xm/milky.xm".
inline std::string corpus_path(const std::string& rel)
{
	return corpus_dir() + "/" + rel;
}

// True where a missing corpus file must fail instead of stepping aside.
inline bool corpus_required()
{
	const char* v = getenv("KALDER_REQUIRE_CORPUS");
	return v && std::string(v) == "1";
}

// Empty when every one of `rels` is there; else the reason: one line that
// starts with "corpus: " (`make test` lists these lines from the test log) and
// names the missing files, the folder and `who` needs them.
inline std::string corpus_missing(std::initializer_list<std::string> rels, const std::string& who)
{
	std::string missing;
	for (const std::string& rel : rels) {
		struct stat st;
		if (stat(corpus_path(rel).c_str(), &st) == 0) continue;
		missing += (missing.empty() ? "" : ", ") + rel;
	}
	if (missing.empty()) return "";
	return "corpus: " + missing + " not found in " + corpus_dir() +
		" (the folder of real songs beside the checkout), needed by " + who;
}

// Ends the running test here when a corpus file it reads is missing: skipped,
// or failed under KALDER_REQUIRE_CORPUS=1, with the same message. Use it in the
// test's body before anything it starts: GTEST_SKIP leaves only the function
// it is in.
#define CORPUS_NEEDED(...) \
	do { \
		const ::testing::TestInfo* corpus_test_ = ::testing::UnitTest::GetInstance()->current_test_info(); \
		const std::string corpus_why_ = corpus_missing({ __VA_ARGS__ }, \
			std::string(corpus_test_->test_suite_name()) + "." + corpus_test_->name()); \
		if (!corpus_why_.empty()) { \
			if (corpus_required()) GTEST_FAIL() << corpus_why_; \
			GTEST_SKIP() << corpus_why_; \
		} \
	} while (0)
