// The kernel event behind an Event (platform/event.h), for the Windows waits.
#pragma once

#include <windows.h>

struct Event;

HANDLE event_handle(const Event* event);
