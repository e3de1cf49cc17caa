#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <functional>

// How a transfer ended when it was given a deadline and could be cancelled.
enum class TPerformEnd { Done, Late, Cancelled };

// Runs curl's transfer on the calling thread, ended within total whatever the peer does and
// within a tenth of a second or so once *cancel is set: a watch cuts its socket, since the
// client may wait for a last answer inside a poll that no limit of its own bounds. finish runs
// right after the transfer, while the watch still guards it (a client's goodbye). Sets the
// handle's socket callbacks; the caller sets everything else.
CURLcode PerformWithin(CURL *curl, std::chrono::seconds total, const std::atomic<bool> *cancel,
                       TPerformEnd &end, const std::function<void()> &finish = {});
