// Engine/Text/Testing/TextTesting.h
// The text modules' resets.
// Test programs only; the definitions live in the module's own sources.
#pragma once

// Only the English tables.
void TextEmbReset();
// English system language, not regional, nothing chosen, no procedure.
void LangReset();
