#pragma once
// The configurator's message box for texts from outside: replies, device and variable names,
// exception messages. Such texts are never read as markup.
#include <string>

class QWidget;

// A modal "РД-6" box with aText and OK, over aOwner.
void ShowPlainMessage(QWidget* aOwner, const std::string& aText);
