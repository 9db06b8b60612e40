/*
 * Turns copy events into German messages and questions. Ask handles every question: a test seam
 * may supply the answer before any box appears, and each question is recorded with its final
 * answer. The ShellQuestions methods build the text for replace, failure, in-use and
 * full-destination cases, choose which path to name, and offer a fixed set of buttons; Reason maps
 * errno values to sentences. CopyProgress accepts at most one update every 40 ms, creates its
 * dialog only after half a second, estimates the time left from the share of bytes done, and runs
 * the event loop on each accepted update.
 */
#include "shell32/copy_questions.h"

#include "kernel32/prefix.h"
#include "platform/user32.h"
#include "seam_points.h"

#include <QApplication>
#include <QDateTime>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>

#include <cerrno>
#include <utility>
#include <vector>

namespace posix::shell {
namespace {

using copy::Answer;
using copy::Entry;
using copy::Kind;
using copy::Refusal;
using copy::Side;

// Maps the window id back to a widget; a null handle, or one with no widget, gives no parent.
QWidget* Owner(HWND owner) {
    return owner ? QWidget::find(WId(owner)) : nullptr;
}

// True only when the application object is a QApplication; otherwise no box is shown and the
// answer stays Cancel.
bool HasWidgets() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

// Cancel, and any value not listed, gets "Abbrechen".
const char* ButtonText(Answer answer) {
    switch (answer) {
    case Answer::Yes:
        return "Ja";
    case Answer::YesToAll:
        return "Ja, alle";
    case Answer::No:
        return "Nein";
    case Answer::Retry:
        return "Wiederholen";
    case Answer::Skip:
        return "Überspringen";
    case Answer::SkipAll:
        return "Alle überspringen";
    case Answer::Cancel:
        break;
    }
    return "Abbrechen";
}

// The answer starts as Cancel and stays so unless the seam supplies one or a listed button is
// clicked. The first button is the default and the last is the escape button; every caller lists
// Cancel last, so Escape cancels. buttons must not be empty.
Answer Ask(HWND owner, QMessageBox::Icon icon, const std::string& caption, const std::string& text,
           std::vector<Answer> buttons) {
    seams::ShellQuestion question{caption, text, std::move(buttons), Answer::Cancel};
    if (!seams::TakeShellAnswer(question.answer) && HasWidgets()) {
        QMessageBox box(icon, QString::fromStdString(caption), QString::fromStdString(text),
                        QMessageBox::NoButton, Owner(owner));
        std::vector<std::pair<QAbstractButton*, Answer>> ids;
        for (Answer answer : question.buttons) {
            const auto role =
                answer == Answer::Cancel ? QMessageBox::RejectRole : QMessageBox::ActionRole;
            ids.emplace_back(box.addButton(QString::fromUtf8(ButtonText(answer)), role), answer);
        }
        box.setDefaultButton(static_cast<QPushButton*>(ids.front().first));
        box.setEscapeButton(ids.back().first);
        box.exec();
        // Closing the box without a listed button leaves the answer at Cancel.
        for (const auto& [button, answer] : ids)
            if (box.clickedButton() == button)
                question.answer = answer;
    }
    // Recorded in every case: answered by the seam, by the box, or left at Cancel.
    seams::RecordShellQuestion(question);
    return question.answer;
}

std::string Shown(const std::string& hostPath) {
    const std::string windows = WindowsPath(hostPath);
    return windows.empty() ? hostPath : windows;
}

// The size gets German digit grouping, e.g. 1234567 becomes "1.234.567"; the time is built from
// seconds and nanoseconds to milliseconds and shown with the pattern dd.MM.yyyy HH:mm:ss.
QString Describe(const struct stat& info) {
    const QLocale german(QLocale::German, QLocale::Germany);
    const QDateTime changed = QDateTime::fromMSecsSinceEpoch(qint64(info.st_mtim.tv_sec) * 1000 +
                                                             info.st_mtim.tv_nsec / 1000000);
    return german.toString(qlonglong(info.st_size)) + " Bytes, geändert am " +
           changed.toString("dd.MM.yyyy HH:mm:ss");
}

// Minutes are rounded up and hours with minutes cut down: 61 and 119 s both give "2 Minuten", 3725
// s gives "1 Std. 2 Min.".
QString Duration(qint64 seconds) {
    if (seconds < 60)
        return QString("%1 Sekunden").arg(seconds);
    if (seconds < 3600)
        return QString("%1 Minuten").arg((seconds + 59) / 60);
    return QString("%1 Std. %2 Min.").arg(seconds / 3600).arg(seconds % 3600 / 60);
}

// Why the destination cannot hold an entry.
std::string RefusalText(const Entry& entry) {
    // Refusal::None yields empty text.
    switch (entry.refusal) {
    case Refusal::SameFoldedName:
        return "Das Ziel unterscheidet nicht zwischen Groß- und Kleinschreibung, und \"" +
               Shown(entry.clash) + "\" hat dort denselben Namen.";
    case Refusal::NotAscii:
        return "Das Dateisystem des Ziels erlaubt in Namen keine Umlaute, kein ß und keine "
               "anderen Zeichen außerhalb von ASCII.";
    case Refusal::ForbiddenCharacter:
        return "Der Name enthält ein Zeichen, das das Dateisystem des Ziels nicht erlaubt "
               "(\\ : * ? \" < > | oder ein Steuerzeichen).";
    case Refusal::TrailingDotOrBlank:
        return "Das Dateisystem des Ziels erlaubt keinen Punkt und kein Leerzeichen am Ende "
               "eines Namens.";
    case Refusal::NoLinks:
        return "Das Dateisystem des Ziels kann keine symbolischen Verknüpfungen speichern.";
    case Refusal::TooLarge:
        return "Die Datei ist 4 GB groß oder größer; das Dateisystem des Ziels (FAT32) kann so "
               "große Dateien nicht speichern.";
    case Refusal::None:
        break;
    }
    return {};
}

} // namespace

// Shown with an OK button only, so it informs and does not ask.
void ShowRefusal(HWND owner, const std::string& text) {
    MessageBoxA(owner, text.c_str(), "Fehler beim Kopieren", MB_OK | MB_ICONHAND);
}

// Offers Yes, YesToAll, No and Cancel; the last line says whether the existing file goes to the
// trash or is overwritten, chosen by noTrash.
Answer ShellQuestions::Replace(const Entry& entry) {
    const QString text =
        QString("Die Datei \"%1\" ist im Zielordner bereits vorhanden.\n\n"
                "Vorhandene Datei: %2\nNeue Datei: %3\n\n%4\n\n"
                "Soll die vorhandene Datei durch die neue ersetzt werden?")
            .arg(QString::fromStdString(Shown(entry.target)), Describe(entry.targetInfo),
                 Describe(entry.info),
                 entry.noTrash ? "Die vorhandene Datei kann nicht in den Papierkorb gelegt werden "
                                 "und wird überschrieben."
                               : "Die vorhandene Datei wird in den Papierkorb gelegt.");
    return Ask(owner_, QMessageBox::Question, "Ersetzen der Datei bestätigen", text.toStdString(),
               {Answer::Yes, Answer::YesToAll, Answer::No, Answer::Cancel});
}

// The sentence is chosen by kind first, then side, then refusal; a file refused with side
// Destination falls through to the general "kann nicht kopiert werden".
Answer ShellQuestions::Failed(const Entry& entry, int error, Side side) {
    QString what;
    const bool refused = entry.refusal != Refusal::None;
    if (entry.kind == Kind::Unreadable)
        what = "Der Ordner \"%1\" kann nicht gelesen werden";
    else if (entry.kind == Kind::Folder)
        what = refused ? "Der Ordner \"%1\" kann nicht kopiert werden"
                       : "Der Ordner \"%1\" kann nicht angelegt werden";
    else if (side == Side::Trash)
        what = "Die vorhandene Datei \"%1\" kann nicht in den Papierkorb gelegt werden und wurde "
               "nicht ersetzt";
    else if (side == Side::Destination && !refused)
        what = "Die Datei \"%1\" kann im Ziel nicht geschrieben werden";
    else
        what = "Die Datei \"%1\" kann nicht kopiert werden";
    // The side that failed is the one named; a refusal names the source, whose name it is.
    const bool target = !refused && (entry.kind == Kind::Folder || side != Side::Source);
    // Example: a file write failing with side Destination and ENOSPC names the target and ends
    // with the sentence about too little space.
    const QString text =
        what.arg(QString::fromStdString(Shown(target ? entry.target : entry.source))) + ": " +
        QString::fromStdString(refused ? RefusalText(entry) : Reason(error));
    // SkipAll is offered here but not for files in use.
    return Ask(owner_, QMessageBox::Critical, "Fehler beim Kopieren", text.toStdString(),
               {Answer::Retry, Answer::Skip, Answer::SkipAll, Answer::Cancel});
}

// Side::Destination names the target and the verb "ersetzt"; any other side names the source with
// "kopiert". The text changes to plural when files is not 1, and an empty program name gives the
// wording for an unknown program.
Answer ShellQuestions::InUse(const std::string& program, uint64_t files, const Entry& entry,
                             Side side) {
    const QLocale german(QLocale::German, QLocale::Germany);
    const QString file =
        QString::fromStdString(Shown(side == Side::Destination ? entry.target : entry.source));
    const QString name = QString::fromStdString(program);
    const bool one = files == 1;
    const QString done = side == Side::Destination ? "ersetzt" : "kopiert";
    QString text = one ? QString("Die Datei \"%1\" kann nicht %2 werden: Sie wird ").arg(file, done)
                       : QString("%1 Dateien können nicht %2 werden, darunter \"%3\": Sie werden ")
                             .arg(german.toString(qulonglong(files)), done, file);
    // The named form uses %1 twice, and both are filled with the one program name.
    text += name.isEmpty()
                ? QString("von einem anderen Programm verwendet.\n\nSchließen Sie das "
                          "Programm")
                : QString("vom Programm \"%1\" verwendet.\n\nSchließen Sie \"%1\"").arg(name);
    text += QString(" und klicken Sie dann auf \"Wiederholen\". Mit \"Überspringen\" %1 nicht %2.")
                .arg(one ? "wird sie" : "werden diese Dateien", done);
    return Ask(owner_, QMessageBox::Warning, "Datei wird verwendet", text.toStdString(),
               {Answer::Retry, Answer::Skip, Answer::Cancel});
}

// Only reports: it offers no choice and returns nothing, and the byte counts are shown as German
// data sizes.
void ShellQuestions::Full(const std::string& targetFolder, uint64_t filesDone, uint64_t files,
                          uint64_t bytesDone, uint64_t bytes) {
    const QLocale german(QLocale::German, QLocale::Germany);
    const QString text =
        QString("Das Ziel \"%1\" ist voll: Es ist kein Speicherplatz oder kein Platz für weitere "
                "Dateien mehr frei. Kopiert wurden %2 von %3 Dateien (%4 von %5). Der "
                "Kopiervorgang wurde abgebrochen.")
            .arg(QString::fromStdString(Shown(targetFolder)),
                 german.toString(qulonglong(filesDone)), german.toString(qulonglong(files)),
                 german.formattedDataSize(qint64(bytesDone)),
                 german.formattedDataSize(qint64(bytes)));
    ShowRefusal(owner_, text.toStdString());
}

// Both methods only pass the path to the test seams.
bool ShellQuestions::Placed(const std::string& target) {
    return seams::ShellCopyMayGoOn(target);
}

void ShellQuestions::SourceRead(const std::string& source) {
    seams::ShellCopyFileRead(source);
}

// Several errnos share one sentence; any other value is shown as "Fehler" with its number.
std::string Reason(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
        return "Zugriff verweigert.";
    case EROFS:
        return "Das Ziel ist schreibgeschützt.";
    case ENOSPC:
    case EDQUOT:
        return "Auf dem Ziel ist nicht genug Speicherplatz frei.";
    case ENOENT:
        return "Die Datei oder der Ordner wurde nicht gefunden.";
    case EEXIST:
    case EISDIR:
    case ENOTDIR:
        return "Am Ziel steht unter diesem Namen schon etwas anderes.";
    case ENAMETOOLONG:
        return "Der Name oder Pfad ist zu lang.";
    case ELOOP:
        return "Zu viele symbolische Verknüpfungen.";
    case EIO:
        return "Ein Ein-/Ausgabefehler ist aufgetreten.";
    case EAGAIN:
        return "Die Datei wurde während des Kopierens immer wieder verändert.";
    default:
        return "Fehler " + std::to_string(error) + ".";
    }
}

// started_ drives the half-second delay and the time estimate; lastUpdate_ drives the 40 ms
// throttle, so updates in the first 40 ms after construction are dropped.
CopyProgress::CopyProgress(HWND owner) : owner_(Owner(owner)) {
    started_.start();
    lastUpdate_.start();
}

CopyProgress::~CopyProgress() {
    Close();
}

void CopyProgress::SetTotals(uint64_t files, uint64_t bytes) {
    files_ = files;
    bytes_ = bytes;
}

bool CopyProgress::Due() const {
    return lastUpdate_.elapsed() >= 40;
}

// Deleting a null pointer does nothing, so calling this before a dialog exists or again from the
// destructor is harmless.
void CopyProgress::Close() {
    delete dialog_.data();
}

// Callers may update on every chunk; updates less than 40 ms after the last accepted one are
// ignored.
void CopyProgress::Update(const std::string& current, uint64_t filesDone, uint64_t bytesDone) {
    if (!Due())
        return;
    lastUpdate_.restart();
    // Created at most once, after 500 ms and only with widgets; the range is in thousandths, and
    // with auto close and reset off, reaching 1000 neither hides nor resets it.
    if (!dialog_ && HasWidgets() && started_.elapsed() >= 500) {
        dialog_ = new QProgressDialog(owner_);
        dialog_->setWindowTitle("Kopieren ...");
        dialog_->setCancelButtonText("Abbrechen");
        dialog_->setWindowModality(Qt::WindowModal);
        dialog_->setAutoClose(false);
        dialog_->setAutoReset(false);
        dialog_->setMinimumDuration(0);
        dialog_->setRange(0, 1000);
        dialog_->setMinimumWidth(420);
        dialog_->show();
    }
    if (dialog_) {
        const QLocale german(QLocale::German, QLocale::Germany);
        // A total of zero bytes counts as all done, so there is no division by zero.
        const double done = bytes_ ? double(bytesDone) / double(bytes_) : 1.0;
        QString left = "wird berechnet ...";
        // After 1 s and more than 1 % done, elapsed times the share left over the share done: 20 s
        // at 25 % gives 60 s, shown as "1 Minuten".
        if (started_.elapsed() > 1000 && done > 0.01)
            left = Duration(qint64(double(started_.elapsed()) / 1000.0 * (1.0 - done) / done));
        dialog_->setLabelText(QString("%1\n\nDateien: %2 von %3\nDaten: %4 von %5\nRestzeit: %6")
                                  .arg(QString::fromStdString(Shown(current)))
                                  .arg(german.toString(qulonglong(filesDone)),
                                       german.toString(qulonglong(files_)),
                                       german.formattedDataSize(qint64(bytesDone)),
                                       german.formattedDataSize(qint64(bytes_)), left));
        dialog_->setValue(int(done * 1000));
    }
    // Before the dialog is up the window must not take clicks that start something else.
    QCoreApplication::processEvents(dialog_ ? QEventLoop::AllEvents
                                            : QEventLoop::ExcludeUserInputEvents);
}

// False until the dialog exists, since only its button can cancel.
bool CopyProgress::Cancelled() const {
    return dialog_ && dialog_->wasCanceled();
}

} // namespace posix::shell
