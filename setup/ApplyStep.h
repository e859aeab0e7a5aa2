// The apply step: turns the collected answers into a configured mail server, one step
// after another inside the apply box, each step remembered once done so that a run after
// a failure resumes where the last one stopped. Top layer beside WizardMain, on the
// screens, dialogs and server-side operations; the sendmail screen starts it through the
// hook WizardMain registers.
#pragma once

#include <string>
#include <vector>

class Label;

// One progress line of the apply box.
struct StepLine {
  std::string key;         // the step's short name, unique in stepLines
  std::string text;        // the wording (shortened), with " ... DONE" once done
  Label* label = nullptr;  // the line's label on the apply box; null once scrolled away
  bool done = false;
};

// The progress lines of every run so far, in the order they were added.
extern std::vector<StepLine> stepLines;

// The done flags of the steps; a set flag skips its step in later runs.
struct ApplyProgress {
  bool passwordDone = false;
  bool loginDone = false;
  bool domainDone = false;
  bool aliasesDone = false;
  bool webAdminDone = false;
  bool smtpDone = false;
  bool servicesDone = false;
  bool relayDone = false;
  // The primary domain as the domain step created it: a later change of the answer on
  // the domain screen creates nothing, so the aliases and the summary name this one.
  std::string createdDomain;
};
extern ApplyProgress applyProgress;

// Runs the steps. Leaves SCREEN_FINISHED in currentScreen after success, or the screen
// of the failed step; a failed admin password step or login ends the program with
// status 1.
void applyConfiguration();

// Adds a progress line unless one with `key` exists.
void addStepLine(const char* key, const char* text);
// Appends " ... DONE" to the line with `key` unless it is done or missing.
void markStepDone(const char* key);
void showStepLines();
void hideStepLines();
// Deletes the labels of the progress lines and the apply box's closing button; at the
// program's end.
void destroyStepLines();
