/* testhooks_none.cpp -- the shipped program's test hooks: none */
#include "testhooks.h"

DWORD TestSetting(TestSettingId, DWORD fallback) { return fallback; }

void TestEntryCopied(const char*) {}

BFFCALLBACK TestBrowseCallback() { return nullptr; }
