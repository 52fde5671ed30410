// The window's look: GTK CSS in the colours and font of the stored form.
#pragma once

inline constexpr char kSkinCss[] = R"css(
#MainForm, #MainForm * {
  font-family: Verdana, "DejaVu Sans", sans-serif;
  font-size: 8pt;
}
#MainForm { background-color: #EBEBEB; }
#Panel1 {
  background-color: #E2DCE3;
  border-top: 1px solid #C9BFCB;
}
#Panel1 button {
  min-height: 0;
  padding: 2px 10px;
  color: #2B0030;
  background-image: linear-gradient(#FFFFFF, #ECE4EE);
  border: 1px solid #A68BAB;
  border-radius: 3px;
  box-shadow: none;
}
#Panel1 button:hover { background-image: linear-gradient(#FFFFFF, #E3D3E6); border-color: #63006C; }
#Panel1 button:active { background-image: linear-gradient(#E3D3E6, #F4EEF5); }
#Panel1 button:focus { outline-color: #63006C; }
)css";
