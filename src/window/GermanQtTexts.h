#pragma once

// Qt's own texts (the folder dialog, the progress dialog, a text box's menu) in German, like the
// rest of the program, whatever language the desktop speaks.

// Installs Qt's German translation into the running application; false when it is missing.
bool LoadGermanQtTexts();
