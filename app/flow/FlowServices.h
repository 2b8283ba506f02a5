#pragma once
// The analytics reporter as the flow reaches it: injectable, so tests record events.
#include <functional>
#include <string>

// Hands one analytics event (name, value) over; must return at once.
using AnalyticsSink = std::function<void(const std::wstring& name, const std::wstring& value)>;

// The analytics reporter's PostAnalyticsEvent.
AnalyticsSink DefaultAnalyticsSink();
