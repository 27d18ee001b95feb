// Reads an X selection (CLIPBOARD or PRIMARY) the way another program does:
// on a connection of its own to the X server, asking for UTF8_STRING and
// taking large texts in the incremental (INCR) transfer.
#pragma once

#include <functional>
#include <string>

// False when nobody answers with text before the deadline. pump runs while
// waiting: when the selection's owner lives in this very process, its
// toolkit must handle the request.
bool ReadXSelection(const char* selection, std::string& text, const std::function<void()>& pump,
                    int timeoutMs = 30000);
