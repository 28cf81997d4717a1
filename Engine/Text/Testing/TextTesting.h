// Engine/Text/Testing/TextTesting.h
// The text modules' resets.
// Test programs only; the definitions live in the module's own sources.
#pragma once

// Only the English tables.
void TextEmbReset();
// English system language, not regional, nothing chosen, no procedure.
void LangReset();

#include "Core/Basics/Types.h"

#include <string>

// A coded string's structure as "id(n5,'lit',nested)+id...": numbers "n" + value, literals
// quoted, coded parameters nested; "null" for null, "invalid" when it does not validate.
std::string TextCodedShape(const wchar* coded);
