#pragma once
// The application databases' password, scrambled with the standard key
// (rvScramble.h). The data module and the reader thread both open the
// database with it, so it is kept in one place; unscramble it only where the
// database is opened.

inline constexpr char rvAppPasswordHex[] = "247D31295E525D06343503407F1A5206704278097B";
