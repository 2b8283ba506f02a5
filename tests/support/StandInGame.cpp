// A stand-in for the game, for the tests that look for the game's process and end it
// (vq_test's GAME_PROCESS): a program of this system that waits the seconds of its
// first argument (60 without one) and ends.
#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return 0;
}
