  // The visible-input rule: the first textarea, editable element or text box (in this order
  // of kinds) wider than 50 and taller than 20 pixels whose bottom lies below the top fifth
  // of the window.
  var findInput = function () {
    var selectors = ['textarea', '[contenteditable="true"]', '[role="textbox"]'];
    for (var i = 0; i < selectors.length; i++) {
      try {
        var candidates = document.querySelectorAll(selectors[i]);
        for (var j = 0; j < candidates.length; j++) {
          var box = candidates[j].getBoundingClientRect();
          if (box.width > 50 && box.height > 20 && box.bottom > window.innerHeight * 0.2) {
            return candidates[j];
          }
        }
      } catch (e) {}
    }
    return null;
  };
