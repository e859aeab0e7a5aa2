# zuvsetup, on top of the widget toolkit and the server-side operations (ops/), listed
# by layer: the terminal layer (state, key wait, resize and interrupt work, teardown,
# dialogs), the screens with their shared frames, then WizardMain with the apply step,
# and main.
add_executable(zuvsetup
  ${CMAKE_CURRENT_LIST_DIR}/WizardState.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SecretText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TerminalEvents.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Dialogs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens/ScreenFlow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens/ScreenKeys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens/ChoiceFrame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens/ListenerFrame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens/PasswordScreen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens/DomainScreen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens/AliasScreen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens/WebAdminScreen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens/ServiceScreen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens/ServicesSelectionScreen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens/RelayScreen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screens/SendmailScreen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ApplyStep.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WizardMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main.cpp
)
target_include_directories(zuvsetup PRIVATE ${ZUV_SOURCE_DIR})
target_link_libraries(zuvsetup PRIVATE zuv_setup_ops zuv_tui)
