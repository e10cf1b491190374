// The window's side of its controllers' host interfaces (my_frame_hosts.cpp).
// GUI thread only.
#pragma once

#include <memory>

class LocalModelHost;
class MyFrame;

std::unique_ptr<LocalModelHost> MakeFrameLocalModelHost(MyFrame& frame);
