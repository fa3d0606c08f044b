// The daemon's names: the service name (also the system-log identity and the
// prefix of most diagnostic lines), the name shown to people, and the name of
// the event that asks a running daemon to stop.
#pragma once

constexpr const char* SERVICE_NAME = "tolvanadvd";
constexpr const char* DISPLAY_NAME = "Tolvan Brightmesh Advertisement Daemon";
constexpr const char* STOP_EVENT_NAME = "tolvanadvdStopEvent";
