#pragma once

// The limit of a wait for work in another process, over a real connection or under the
// sanitizers: it only ends a test whose event never comes, so it is generous (a loaded machine
// running several suites under the sanitizers took longer than 5 s). A test that waits a
// time-out out on purpose keeps its own short limit.
inline constexpr int kSlowWaitMs = 60000;
