// Handlers of the provider editor whose behaviour is not built yet. Each stands in with the
// least that keeps the dialog consistent: nothing starts, nothing is saved. Whoever builds
// one moves it to a source of its topic and removes it here:
//   the local scan and found servers: StartLocalScan, OnScanDone, RebuildScanList;
//   the id that follows the name: SyncIdFromName;
//   the key set and key name boxes, "Get a key": OnKeySetChanged, OnKeyNameChanged, OnGetKey;
//   the ChatGPT sign-in: OnSignInButton, OnSignOutButton, OnSignInDone;
//   the model list and its options: RebuildModelList, RefreshSelectedModelOptions,
//     OnModelListChecked, TickModelRow, ToggleTextMode, OnModelOptionChanged;
//   the model-list fetch: OnRefreshModels, OnModelsFetched;
//   the connection test: OnTestModel, OnTestDone;
//   saving: OnSave, OnPrimaryAction.
#include "ui/connections/endpoint_edit_dialog.h"

#include <wx/button.h>

void EndpointEditDialog::StartLocalScan(bool) {}
void EndpointEditDialog::OnScanDone(wxThreadEvent&) {}
void EndpointEditDialog::RebuildScanList() {}
void EndpointEditDialog::SyncIdFromName() {}
void EndpointEditDialog::OnGetKey(wxCommandEvent&) {}
void EndpointEditDialog::OnKeySetChanged(wxCommandEvent&) {}
void EndpointEditDialog::OnKeyNameChanged(wxCommandEvent&) {}
void EndpointEditDialog::OnSignInButton(wxCommandEvent&) {}
void EndpointEditDialog::OnSignOutButton(wxCommandEvent&) {}
void EndpointEditDialog::OnSignInDone(wxThreadEvent&) {}
void EndpointEditDialog::RebuildModelList() {}
void EndpointEditDialog::RefreshSelectedModelOptions() {}
void EndpointEditDialog::OnModelListChecked(wxCommandEvent&) {}
void EndpointEditDialog::TickModelRow(const std::string&) {}
void EndpointEditDialog::ToggleTextMode() {}
void EndpointEditDialog::OnModelOptionChanged(wxCommandEvent&) {}
void EndpointEditDialog::OnRefreshModels(wxCommandEvent&) {}
void EndpointEditDialog::OnModelsFetched(wxThreadEvent&) {}
void EndpointEditDialog::OnTestModel(wxCommandEvent&) {}
void EndpointEditDialog::OnTestDone(wxThreadEvent&) {}
void EndpointEditDialog::OnSave(wxCommandEvent&) {}
// Does not pass the event on: the standard wxID_OK handling must never end the dialog.
void EndpointEditDialog::OnPrimaryAction(wxCommandEvent&) {}
