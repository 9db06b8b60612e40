#pragma once

// The update run of the "SoftwareUpdate" tab.

#include <functional>
#include <memory>

class Form1;
class UpdateAgent;

// One update run: ask the component for a newer version, ask the user, download, install and
// end the program so that the new version can start.
void cmdUpdate_Click(Form1& f);

// Makes the component of each update run; an empty function restores our own component.
// Tests put a scripted component in its place.
void SetUpdateAgentFactory(std::function<std::shared_ptr<UpdateAgent>()> factory);
