// Names of the worker's files as this platform spells them: the executable,
// and the decoder plugin it loads from the Plugin folder beside itself.
#pragma once

#ifdef _WIN32
#define FPW_PLUGIN_FILE "in_ffaudio.dll"
inline constexpr const char WORKER_FILE[] = "fpworker.exe";
inline constexpr const char PLUGIN_RELATIVE_PATH[] = "Plugin\\" FPW_PLUGIN_FILE;
#else
#define FPW_PLUGIN_FILE "in_ffaudio.so"
inline constexpr const char WORKER_FILE[] = "fpworker";
inline constexpr const char PLUGIN_RELATIVE_PATH[] = "Plugin/" FPW_PLUGIN_FILE;
#endif
inline constexpr const char PLUGIN_FOLDER[] = "Plugin";
inline constexpr const char PLUGIN_FILE[] = FPW_PLUGIN_FILE;
#undef FPW_PLUGIN_FILE
