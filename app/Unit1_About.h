#pragma once
// The about window, the support panel and the menu entries beside them.
#include <QString>

class TForm1;
class QWidget;

// The program bar's logo shows the about window; the coffee-cup button "SpeedButton9" and F2.
void InstallAboutAndSupport(TForm1& form);
void QLLogoClick(TForm1& form);
// "About Quillory" (F2): the maker's about page in the browser when the build names one, else the
// about window.
void InfoMIClick(TForm1& form);
// The support panel, centred in the canvas area; nothing while the manual-brush frame is open.
void SpeedButton9Click(TForm1& form);
// Menu entries: Help runs the help button, the support entry closes the menu and opens the panel.
void HelpMIClick(TForm1& form);
void CoffeeMIClick(TForm1& form);
// The panel's message (our own wording) and whether the donation button is offered.
QString SupportMessage();
bool DonationOffered();
QWidget* SupportPanel(const TForm1& form);
