#include "platform/Time.h"

bool LocalTimeOf(std::time_t t, std::tm& local) {
    // The C runtime's reentrant form: the time zone the player set in Windows.
    return localtime_s(&local, &t) == 0;
}
