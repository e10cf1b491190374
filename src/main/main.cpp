// Entry point of the Coralwing executable.
#include "main/my_app.h"

wxIMPLEMENT_APP(MyApp);
