// The owner's words and look for the prompt. The build puts this into the script of
// strong-page-v2.html, at its line /*{{owner-look}}*/, for the pages whose element carries any
// of them (or that come from an owner's template); a page without them is written without this.
// Lines up to here are left out. The same rules as the page's script: no backslashes,
// backquotes or non-ASCII text.
  // --- The owner's words win over the built-in ones in every language, and a language the owner
  // fixed wins over the reader's. Each is percent-encoded UTF-8, and goes in as text, never markup.
  function Own(text) {
    try { return text ? decodeURIComponent(text) : null; } catch (e) { return null; }
  }
  var OWN = { title: Own(data.title), password: Own(data.instructions), unlock: Own(data.button), wrong: Own(data.wrongPassword) };
  if (data.lang && TEXTS[data.lang]) language = data.lang;
  var BuiltIn = Text;
  Text = function (key) { return OWN[key] || BuiltIn(key); };
  // Inside the form, so that nothing of the prompt shows before the page knows it must ask.
  var hint = Own(data.hint), logo = data.logo, COLOUR = /^#[0-9A-F]{6}$/;
  if (hint) {
    var line = document.createElement("p");
    line.id = "veilmark-hint";
    line.textContent = hint;
    field.parentNode.insertBefore(line, field.nextSibling);
    field.setAttribute("aria-describedby", "veilmark-hint veilmark-wrong");
  }
  if (OWN.title) {
    var heading = document.createElement("h1");
    heading.id = "veilmark-title";
    heading.textContent = OWN.title;
    form.insertBefore(heading, form.firstChild);
  }
  if (logo && /^data:image[/](png|jpeg|webp|svg[+]xml);base64,[A-Za-z0-9+/]+=*$/.test(logo)) {
    // An image element: an SVG logo runs no script and reaches nothing outside itself there.
    var image = document.createElement("img");
    image.id = "veilmark-logo";
    image.alt = "";
    image.src = logo;
    form.insertBefore(image, form.firstChild);
  }
  var accent = COLOUR.test(data.accent || "") ? data.accent : null;
  var ground = COLOUR.test(data.background || "") ? data.background : null;
  var rules = "#veilmark-logo { display: block; max-width: 100%; max-height: 6em; margin: 0 auto .8em; }" +
    " #veilmark-title { font-size: 1.4em; margin: 0 0 .6em; } #veilmark-hint { margin: 0 0 .8em; color: #555; }" +
    " @media (prefers-color-scheme: dark) { #veilmark-hint { color: #bdb9c1; } }";
  // The owner's colours were checked against the text when the page was locked (4.5:1); with
  // them the prompt stays light, whatever the reader's system prefers.
  if (accent || ground) {
    rules += " :root { color-scheme: light; } body { color: #222; background: " + (ground || "#f4f2f5") + "; }" +
      " main { color: #222; background: " + (ground || "#fff") + "; border-color: " + (accent || "#63006c") + "; }" +
      " #veilmark-hint, #veilmark-remember-note { color: #222; }" +
      " #veilmark-wrong { color: " + (accent || (ground ? "#222" : "#b00020")) + "; }" +
      " #veilmark-title { color: " + (accent || "#222") + "; }";
  }
  var style = document.createElement("style");
  style.textContent = rules;
  document.head.appendChild(style);
