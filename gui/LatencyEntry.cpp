/*
 * Rotating puts the oldest sample last, where the new one overwrites it.
 */
#include "gui/LatencyEntry.h"

#include <algorithm>

void LatencyEntry::addSample(float latency) {
    std::rotate(samples.begin(), samples.begin() + 1, samples.end());
    samples.back() = latency;
}
