// Entry point of the Coralwing executable.
#include "app/my_app.h"

wxIMPLEMENT_APP(MyApp);
