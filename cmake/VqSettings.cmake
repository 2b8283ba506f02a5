# Build settings that the launcher is configured with.
set(VQ_LAUNCHER_VERSION "1.0.0" CACHE STRING "Launcher version written to the log")
