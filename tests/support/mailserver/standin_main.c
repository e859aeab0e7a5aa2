/* The mail server stand-in as a program of its own: the stand-in script
 * (zuvane_standin.py, built into the program) runs inside this program's embedded Python,
 * so that the server it starts is a process of this program (its /proc/PID/exe names
 * the installed program, as the real server's does) and not of the Python interpreter.
 * Its arguments and exit status are the script's. The interpreter ignores the PYTHON*
 * variables of the environment (the wizard passes on its own), and SIGPIPE is ignored as
 * the python program ignores it, so that a client that hangs up ends only its connection.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "StandinScript.h"

int main(int argc, char** argv) {
  PyConfig config;
  PyConfig_InitIsolatedConfig(&config);
  config.install_signal_handlers = 1;
  PyStatus status = PyConfig_SetBytesArgv(&config, argc, argv);
  if (!PyStatus_Exception(status)) {
    status = PyConfig_SetBytesString(&config, &config.run_command, kStandinScript);
  }
  if (!PyStatus_Exception(status)) status = Py_InitializeFromConfig(&config);
  PyConfig_Clear(&config);
  if (PyStatus_Exception(status)) Py_ExitStatusException(status);
  return Py_RunMain();
}
