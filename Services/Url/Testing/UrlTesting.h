// Services/Url/Testing/UrlTesting.h
// The URL settings' reset.
// Test programs only; the definitions live in the module's own sources.
#pragma once

// Settings back to the built-in values, the language to LANGUAGE_INVALID, the default opener.
void UrlResetSettings();
