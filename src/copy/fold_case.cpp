#include "copy/fold_case.h"

#include <QList>
#include <QString>

#include <algorithm>

namespace copy {

std::string FoldCase(std::string_view name) {
    // Only valid UTF-8 is upper-cased; any other byte stays as it is, so that names which
    // differ as bytes (Latin-1 "B\xe4r" and "B\xf6r") never fold into one.
    std::string folded;
    folded.reserve(name.size());
    size_t i = 0;
    while (i < name.size()) {
        const unsigned char lead = static_cast<unsigned char>(name[i]);
        if (lead < 0x80) {
            folded += lead >= 'a' && lead <= 'z' ? char(lead - 'a' + 'A') : char(lead);
            ++i;
            continue;
        }
        const size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                              : lead >= 0xE0 && lead <= 0xEF ? 3
                              : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                             : 0;
        const std::string_view sequence = name.substr(i, std::max<size_t>(length, 1));
        const QString text = QString::fromUtf8(sequence.data(), qsizetype(sequence.size()));
        if (length == 0 || sequence.size() < length ||
            text.toUtf8() != QByteArray(sequence.data(), qsizetype(sequence.size()))) {
            folded += name[i++];
            continue;
        }
        std::u32string upper;
        for (char32_t c : text.toUcs4())
            upper.push_back(QChar::toUpper(c));
        folded += QString::fromUcs4(upper.data(), qsizetype(upper.size())).toUtf8().toStdString();
        i += length;
    }
    return folded;
}

} // namespace copy
