// The program's front door: the first argument chooses a service verb
// ("-install", "/REMOVE", ... any case after '-' or '/'); anything else prints
// the usage and hands the process to the service dispatcher, which works only
// when the service manager started the process. Returns the exit status.
#pragma once

int service_entry(int argc, char** argv);
