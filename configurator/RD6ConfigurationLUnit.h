#pragma once
// The converter's configuration window, opened by the main window's Configure action on a
// copy of a served port's link.
#include "ExchangeInterfaceLinuxUnit.h"

#include <string>

class QWidget;

inline const std::string RSSchemeNotFound = "Не найдена схема конфигурации РД-6!";

// Runs the configuration window for the converter behind aExchangeInterface, modal over aOwner.
// Raises Exception with RSSchemeNotFound when the program carries no converter scheme.
void ConfigureRD6(TExchangeInterface& aExchangeInterface, QWidget* aOwner);
