#pragma once

// The station server's listener during a restart: it stops accepting connections (those open
// are served on) so a new instance of the program can bind the port, and opens the port
// again when that instance could not be started. Each answers whether it worked.
namespace ApiServerListening
{
bool pause();
bool resume();
} // namespace ApiServerListening
