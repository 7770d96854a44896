#pragma once
// A script a test hands the running program, to act as a user would where a
// test cannot reach the windows from outside: RV_TEST_SKRIPT names a file
// that the program looks for every tenth of a second while it runs. Once it
// is there the program reads and removes it and carries it out; it then
// writes "RV_TEST_SKRIPT: hotovo N" (N the dialogs nobody answered) and the
// titles of the dialogs answered, in quotes, to standard error. Lines, UTF-8, empty ones and those
// from "#" ignored:
//
//   dialog STEP | STEP ...   answers the next modal dialog (in the order the
//                            lines come); a step is "klik TEXT" (the push
//                            button of that text, without "&"), "prijmout"
//                            (accept), "zrusit" (reject), "psat TEXT" (types
//                            the text into the focused editor), "cekat" (the
//                            dialog stays open in its own modal loop, as for
//                            a person, and the dialogs it opens are a
//                            person's to answer; "RV_TEST_SKRIPT: ceka" and
//                            its title go to standard error, and the script
//                            goes on when it closes)
//   zalozka N                shows the main window's tab N (1 the first)
//   akce TEXT                triggers the enabled action of that text in the
//                            window, after the dialog lines were taken; one
//                            on a shown form before one elsewhere
//   mrizka SLOUPEC RADEK     focuses the largest list shown in the window on
//                            that cell
//   klavesa KLAVESA          presses the key (Enter, Escape, Tab, Left,
//                            Right, Up, Down) in the focused widget
//   psat TEXT                types the text into the focused widget
//   tlacitko N TEXT          clicks the N-th (1 the first) button shown and
//                            enabled whose text (without "&") or tip is TEXT
// The lines from "akce" to "tlacitko" are carried out in their order, after
// the dialog lines were taken.
//
// Not set: nothing happens.

class QWidget;

void SpustitTestSkript(QWidget* okno);
