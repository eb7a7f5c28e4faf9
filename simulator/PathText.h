#pragma once
// Paths keep the Windows spelling that the plug-in's texts use (backslash
// separators); every file open and folder listing goes through NativePath,
// which turns that spelling into a path of the platform the code runs on.

#include <filesystem>
#include <string>

std::filesystem::path NativePath(const std::wstring& path);
