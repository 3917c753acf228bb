#pragma once
// After an exchange each value cell of the variables grid flashes green or red and fades to
// black on the configuration window's animation timer. Pictures are taken once it has faded,
// so that they do not depend on the moment.
class QWidget;

// Waits, running events, until no value cell of the grid "sgVariables" in aWindow shows a
// colour (only black and greys are left); false when that does not happen within aTimeoutMs
// or aWindow holds no such grid.
bool WaitUntilFlashFaded(QWidget& aWindow, int aTimeoutMs = 10000);
