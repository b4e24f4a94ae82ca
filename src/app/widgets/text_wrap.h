#pragma once

#include <QString>

class QLabel;

// Long texts in labels that wrap. Chinese breaks between any two characters, but a path, a
// file name or a word of the engine's English has no place to break and would run past the
// label's edge.
namespace TextWrap
{
// The text with a zero-width space after each path separator and underscore: a long path or
// name may break there. What a reader sees and copies is the same text.
QString breakable(const QString& text);

// Gives a label of a shown dialog a text that may be longer than the dialog is wide (a
// refusal that came in after the dialog opened): the label wraps inside the width it has, and
// the dialog grows downward by the lines the text needs, keeping its width and staying inside
// its window.
void setWrappedText(QLabel* label, const QString& text);
} // namespace TextWrap
