// How one save of the open conversation goes.
#pragma once

struct ConversationSaveOptions {
    bool refreshSidebar = false; // the sidebar's rows are read again afterwards
    bool durable = false;        // written and synced before the call returns, else queued to the worker
    bool stampUpdatedAt = false; // the conversation's updated-at becomes now
};
