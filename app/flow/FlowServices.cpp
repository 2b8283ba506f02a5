/*
 * Supplies the telemetry module's PostAnalyticsEvent as the default event sink.
 */
#include "app/flow/FlowServices.h"

#include "telemetry/AnalyticsReporter.h"

AnalyticsSink DefaultAnalyticsSink() {
    return &PostAnalyticsEvent;
}
