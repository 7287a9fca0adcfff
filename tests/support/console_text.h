// The program's fixed console texts as the tests expect them, byte for byte.
#ifndef VANTO_TESTS_CONSOLE_TEXT_H
#define VANTO_TESTS_CONSOLE_TEXT_H

#include <string>

// Keeps the expected banner, help screen and error form as complete strings, so that a test can
// compare captured output with them directly. The constants are inline, which lets several test
// sources include the header and share one object. Line breaks at the start and end belong to the
// texts.
inline const std::string kBanner =
    "\nVanto/UNX v1.22 TE - the Fidonet/Squish Message Base Writer\n"
    "   Copyright (C) 2026 The Vanto developers. All rights reserved.\n\n";

// Adjacent literals join into one string. Tabs and runs of spaces count in a comparison, so
// realigning a line here changes what the tests demand of the program.
inline const std::string kHelpScreen =
    "    Syntax:  VantoP [-switch -switch ... ]\n"
    "\n"
    "\t                   COMMAND LINE ONLY\n"
    "\t     -T<name>      Text source file path & name\n"
    "\t     -K            Kill text file after processing\n"
    "\t     -C<name>      Configuration file path & name\n"
    "\t     -@<name>      Names list file mode\n"
    "\t     -?            Program help screen\n"
    "\n"
    "\t                   CONFIGURATION OVERRIDES\n"
    "\t     -M<name>      Message area path & name\n"
    "\t     -N<addr>      Netmail format - send to address\n"
    "\t     -O<addr>      Message origin address\n"
    "\t     -P<cfhdkprul> Message priority flag(s)\n"
    "\t     -F<fname>     Message addressed to first name\n"
    "\t     -L<lname>     Message addressed to last name\n"
    "\t     -W<name>      Message addressed from name\n"
    "\t     -J<subj>      Message subject (NO spaces)\n"
    "\t     -1            First line of text file is subject line\n"
    "\t     -S<##>        Split long messages to ## Kb size (0-16)\n"
    "\t     -h<charset>   Specify charset kludge name to use\n";

// An error message: newline, bell, "ERROR: ", the text, "!", two newlines.
inline std::string ErrorText(const std::string &text) { return "\n\aERROR: " + text + "!\n\n"; }

#endif  // VANTO_TESTS_CONSOLE_TEXT_H
