/*
 * Runs one software update from the form. It makes an update agent, sets the product, server and
 * version file, and asks for a newer version; once the user agrees, it downloads, starts the
 * install and ends the process. While a run lasts, the form's ActiveAgent names its agent and
 * tmrInfo polls it. At the end both are reset, or handed back to an outer run that was waiting.
 */
#include "update/UpdateRun.h"

#include "update/UpdateAgent.h"
#include "update/UpdateStatus.h"
#include "update/agent/UpdateClient.h"
#include "window/App.h"
#include "window/Form1.h"
#include "window/Pauses.h"

#include "platform/kernel32.h"
#include "platform/user32.h"

#include "build_config.h"

#include <QCoreApplication>

namespace {

// A function-local static, so the factory exists before its first use and lasts for the whole
// process.
std::function<std::shared_ptr<UpdateAgent>()>& Factory() {
    static std::function<std::shared_ptr<UpdateAgent>()> factory;
    return factory;
}

std::shared_ptr<UpdateAgent> NewUpdateAgent() {
    // An empty factory falls back to NewUpdateClient.
    return Factory() ? Factory()() : NewUpdateClient();
}

} // namespace

void SetUpdateAgentFactory(std::function<std::shared_ptr<UpdateAgent>()> factory) {
    Factory() = std::move(factory);
}

void cmdUpdate_Click(Form1& f) {
    // A run started while another one waits (nested in its events) gives the status line back
    // to that one when it ends.
    const std::shared_ptr<UpdateAgent> outer = f.ActiveAgent;
    f.ActiveAgent = NewUpdateAgent();
    f.tmrInfo->start();

    const QString programFile =
        App::Path() + QStringLiteral("\\") + App::EXEName() + QStringLiteral(".exe");
    // Example: version 1.4.12 gives "1.4.12". CheckForUpdate takes it by reference and replaces it
    // with the offered version, which the question below shows.
    QString version =
        QStringLiteral("%1.%2.%3").arg(App::Major()).arg(App::Minor()).arg(App::Revision());

    // The run's own calls go through this reference; a nested run may replace ActiveAgent.
    std::shared_ptr<UpdateAgent> agent = f.ActiveAgent;
    {
        // The setters take non-const references, so each value lives in its own local for its one
        // call.
        QString product = QStringLiteral("tzo");
        agent->SetProduct(product);
    }
    {
        QString server = QStringLiteral(TZO_UPDATE_SERVER);
        agent->SetServer(server);
    }
    {
        QString versionFile = QStringLiteral("/software/version.txt");
        agent->SetVersionFile(versionFile);
    }

    QString title = f.Caption();
    if (!agent->CheckForUpdate(programFile, version)) {
        QString text =
            QStringLiteral("Es wurde kein Update gefunden. Sie besitzen die aktuelle Version.");
        int style = MB_ICONWARNING;
        ShowMessage(f, text, style, title);
    } else {
        QString question = QStringLiteral("Update auf Version ") + version +
                           QStringLiteral(" gefunden. Möchten Sie das Update nun herunterladen "
                                          "und installieren?");
        int style = MB_ICONQUESTION | MB_YESNO;
        const short answer = ShowMessage(f, question, style, title);
        if (answer == IDYES) {
            f.cmdUpdate->setVisible(false);
            if (agent->DownloadUpdate()) {
                QString text =
                    QStringLiteral("Das Programm wird nun beendet und anschließend neu gestartet.");
                int infoStyle = MB_ICONINFORMATION;
                ShowMessage(f, text, infoStyle, title);
                agent->StartUpdate();
                // Whatever was to start the new version is gone: the program stays, and the
                // user learns that the update failed.
                const int32_t started = agent->StatusCode();
                // Only these two codes keep the program running; any other status after
                // StartUpdate ends it.
                if (started != Code(UpdateStatus::ChangerNotLoaded) &&
                    started != Code(UpdateStatus::StartedTooEarly)) {
                    QCoreApplication::processEvents(QEventLoop::AllEvents);
                    // Ends at once: the saving of "Beenden" is deliberately not done.
                    ExitProcess(0);
                }
            }
            // Reached when the download fails, or when StartUpdate left one of the two codes
            // above.
            QString text = QStringLiteral("Das Update ist fehlgeschlagen.");
            int errorStyle = MB_ICONERROR;
            ShowMessage(f, text, errorStyle, title);
        } else if (answer == IDNO) {
            const QByteArray text =
                QStringLiteral("Sie haben das SoftwareUpdate abgebrochen.").toUtf8();
            const QByteArray caption = title.toUtf8();
            // The cancellation note goes straight to the platform's message box, with only an OK
            // button. Any answer other than yes or no shows nothing.
            MessageBoxA(f.hWnd(), text.constData(), caption.constData(), MB_OK);
        }
    }

    agent.reset();
    if (outer) {
        f.ActiveAgent = outer;
        return;
    }
    f.tmrInfo->stop();
    f.ActiveAgent.reset();
    // With no outer run left, the timer stops polling and the bar is shown full.
    f.pbMain->setValue(f.pbMain->maximum());
}
