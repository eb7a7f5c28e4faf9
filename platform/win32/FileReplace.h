#pragma once
// Replacing a file that others may be reading. On the real target a viewport,
// a renderer or an effect may hold the previous copy of a file open for a
// moment while a writer replaces it, and Windows refuses the replace until
// every such holder has let go or opened it with delete sharing. The new copy
// is therefore written completely under a name beside the target and then
// moved over it (the plug-in's WriteFileReplacing), retrying the move briefly
// before the write counts as failed. This is the one place that knows that
// rule.

#include <string_view>

// Moves `source` over `target`, both Windows path texts. A move refused
// because the source or the target is held open is retried for about a third
// of a second; other failures are final at once. True once the target is the
// source's file and the new name is on disk.
bool ReplaceFileRetrying(std::wstring_view source, std::wstring_view target);

// The total time ReplaceFileRetrying waits before it gives up, in ms.
inline constexpr unsigned kReplaceRetryWindowMs = 310;
