#pragma once
// The launcher's side of a benchmark without a display: the launcher's folder of a
// game folder as the current folder, as the launcher runs, and a main window on a
// message loop that takes the procedures' notifications.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/MessageLoopThread.h"
#include "platform/Window.h"

class HeadlessLauncher {
public:
    HeadlessLauncher()
        : m_window(std::make_unique<Window>(m_loop, [](UINT, WPARAM, LPARAM) -> LRESULT { return 0; })) {}
    // The window goes on its own loop's thread, before the loop ends.
    ~HeadlessLauncher() {
        m_loop.Call([this] { m_window.reset(); });
        m_loop.Quit();
    }
    HeadlessLauncher(const HeadlessLauncher&) = delete;
    HeadlessLauncher& operator=(const HeadlessLauncher&) = delete;

    // A benchmark program's arguments GAME_DIR BASE_URL: enters GAME_DIR/launcher and
    // gives BASE_URL; false (and a message) when they are missing or the folder
    // cannot be entered.
    static bool TakeArguments(int argc, char** argv, std::string& baseUrl) {
        if (argc < 3) {
            std::fprintf(stderr, "usage: %s GAME_DIR BASE_URL\n", argv[0]);
            return false;
        }
        const std::string launcher = std::string(argv[1]) + "/launcher";
        if (::chdir(launcher.c_str()) != 0) {
            std::perror(launcher.c_str());
            return false;
        }
        baseUrl = argv[2];
        return true;
    }
    Window* MainWindow() const { return m_window.get(); }

private:
    MessageLoopThread m_loop;
    std::unique_ptr<Window> m_window;
};
