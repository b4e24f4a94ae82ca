#pragma once

#include <QCoroTask>

class MyApp;

// A start driven by the rush-hour benchmark (bench/bench_rush_hour.cpp), never by a shop: the
// environment variable ORVANTA_BENCH_SCREEN names the screen ("home" or "kitchen") and
// ORVANTA_BENCH_PORT the station's port (the assistant's interface takes the next one). The
// station signs in as its first administrator, opens the screen and writes a line
// "shown <orders> <lines> <digest> <epoch ms>" on its standard output each time the screen has
// loaded: the home screen's paid orders and takings (whole yuan, in the digest's place) of the
// day as its tiles show them, and its orders waiting in the kitchen; the kitchen board's cards,
// their lines and KitchenModel::allStationsDigest.
class BenchScreen
{
public:
    static bool requested();
    // Before the servers start: the ports.
    static void prepare();
    // After the start-up sequence, in place of the login screen.
    static QCoro::Task<MyApp*> open();
};
