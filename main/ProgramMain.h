#pragma once

class Prompter;

// The desktop program over Qt: the application with its main window, its settings in the
// user's key store and its automation server on the session bus. Everything it says or asks
// goes through `prompter`. Returns the exit code.
int RunTrivault(int argc, char** argv, Prompter& prompter);
