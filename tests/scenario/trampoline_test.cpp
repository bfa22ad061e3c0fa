// The trampoline: commands hand back the next step and only run() loops, so a
// long session runs in a small, flat stack.
#include <gtest/gtest.h>

#include <pthread.h>
#include <string>

#include "app/app.h"
#include "mainscreen/mainscreen.h"
#include "scenario/book_fixture.h"
#include "support/scenario.h"

namespace {

using mainscreen::Next;
using testsupport::Scenario;
namespace scan = testsupport::scan;

// Runs body on a thread with a stack of `bytes`; a call chain that grew with
// the number of commands would overflow it and crash the test.
template <typename Body>
void onSmallStack(std::size_t bytes, Body body) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
    pthread_t thread;
    auto trampoline = [](void* argument) -> void* {
        (*static_cast<Body*>(argument))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, trampoline, &body), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

class Trampoline : public ::testing::Test {
protected:
    fixture::SerialPorts ports{fixture::kOnePort};
    Scenario s;
};

TEST_F(Trampoline, AHundredThousandCommandsRunInA256KiBStack) {
    constexpr int kCommands = 100000;
    constexpr int kRecords = 7;
    fixture::writeBook("BOOK.ADR", kRecords);
    // Each round of seven commands: three records on, one back, erase, an
    // ignored key, a Goto cancelled with Esc; two records on in all.
    int expected = 1;
    for (int round = 0; round < kCommands / 7 + 1; ++round) {
        s.extended(scan::kDown).extended(scan::kPgDn).extended(scan::kDown).extended(scan::kUp);
        s.type("e").extended(scan::kLeft).type("g").key(testsupport::kEsc);
        expected = (expected - 1 + 2) % kRecords + 1;
    }
    onSmallStack(256 * 1024, [&] { s.start(); });

    EXPECT_EQ(s.terminal.keysLeft(), 0u);
    EXPECT_FALSE(s.exited());
    EXPECT_EQ(s.program->book.currentRecord, expected);
    // Every record was erased on the way, each write whole.
    const std::string book = testsupport::readFile("BOOK.ADR");
    ASSERT_EQ(book.size(), kRecords * 182u);
    for (int r = 0; r < kRecords; ++r) EXPECT_EQ(book.substr(r * 182, 8), "Purge   ") << r + 1;
}

TEST_F(Trampoline, QuitEndsTheRunAndACancelledQuitGoesOn) {
    fixture::writeBook("BOOK.ADR", 3);
    s.extended(scan::kDown).type("q").type("n").extended(scan::kDown).type("Q").type("y");
    s.start();
    EXPECT_TRUE(s.exited());
    EXPECT_EQ(s.program->book.currentRecord, 3);
    EXPECT_EQ(s.terminal.keysLeft(), 0u);
}

TEST_F(Trampoline, RunReturnsAtOnceOnExit) {
    s.start();
    app::run(*s.program, Next::Exit);  // no key is read
    EXPECT_EQ(s.terminal.keysLeft(), 0u);
}

}  // namespace
