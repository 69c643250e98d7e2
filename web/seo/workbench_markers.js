// Step 5's article body: the preview with its marked passages, the marker bar, the edit mode,
// and the popup that resolves one marked passage (keep, rewrite by AI, edit, delete).
Object.assign(WorkbenchPage, {
  _parseDeaiMarkers: function () {
    var markers = [];
    var pattern = new RegExp(this.MARKER_PATTERN.source, 'gi');
    var match;
    while ((match = pattern.exec(this.developArticleBody)) !== null) {
      markers.push({ tag: match[1], content: match[2], full: match[0], index: match.index });
    }
    this._deaiMarkers = markers;
    return markers;
  },

  _isDullTag: function (tag) {
    return tag === 'NO';
  },

  // The body with each marker as a clickable span, through the sanitiser: the article is
  // outside text and never runs anything in the page.
  _renderArticlePreview: function () {
    var preview = document.getElementById('dev-body-preview');
    if (!preview) return;
    preview.textContent = '';
    if (!this.developArticleBody) {
      this._deaiMarkers = [];
      return;
    }
    var self = this;
    this._parseDeaiMarkers();
    var number = 0;
    var html = this.developArticleBody.replace(new RegExp(this.MARKER_PATTERN.source, 'gi'), function (full, tag, content) {
      var dull = self._isDullTag(tag);
      return '<span class="deai-marker ' + (dull ? 'deai-marker-no' : 'deai-marker-noai') + '" data-deai-idx="' +
        (number++) + '" data-deai-tag="' + App.esc(tag) + '" title="点击处理此段（' + (dull ? '无趣' : 'AI味') + '）">' +
        content + '</span>';
    });
    preview.appendChild(HtmlSanitizer.cleanFragment(html, { markers: true }));
    var spans = preview.querySelectorAll('.deai-marker');
    for (var i = 0; i < spans.length; i++) {
      spans[i].addEventListener('click', function (event) {
        self._openMarkerPopup(Number(event.currentTarget.getAttribute('data-deai-idx')));
      });
    }
  },

  _renderTagEditor: function () {
    var area = document.getElementById('dev-tag-area');
    if (!area) return;
    var markers = this._deaiMarkers;
    if (!markers.length) {
      area.innerHTML = '';
      return;
    }
    var self = this;
    var dull = markers.filter(function (marker) { return self._isDullTag(marker.tag); }).length;
    var machine = markers.length - dull;
    var parts = [];
    if (machine) parts.push('<span style="color:#fa8c16">' + machine + ' 处AI痕迹</span>');
    if (dull) parts.push('<span style="color:#ff4d4f">' + dull + ' 处无趣内容</span>');
    area.innerHTML = '<div class="deai-bar"><span>📌 文章中有 ' + parts.join(' 和 ') + '，<b>点击高亮文字</b>即可处理</span>' +
      '<span class="deai-bar-total">共 ' + markers.length + ' 处</span></div>';
  },

  _syncBodyToUI: function () {
    this._parseDeaiMarkers();
    this._renderArticlePreview();
    this._renderTagEditor();
  },

  _toggleBodyEdit: function () {
    if (this._developBodyEditMode) {
      var editor = document.getElementById('dev-body-editor');
      if (editor) this.developArticleBody = editor.value;
    }
    this._developBodyEditMode = !this._developBodyEditMode;
    this.renderDevelopUI();
  },

  // Replaces the first occurrence of the marker's text in the body.
  _replaceMarker: function (marker, replacement) {
    var at = this.developArticleBody.indexOf(marker.full);
    if (at < 0) return;
    this.developArticleBody = this.developArticleBody.slice(0, at) + replacement +
      this.developArticleBody.slice(at + marker.full.length);
    this._syncBodyToUI();
    var editor = document.getElementById('dev-body-editor');
    if (editor) editor.value = this.developArticleBody;
  },

  _openMarkerPopup: function (index) {
    var self = this;
    var marker = this._deaiMarkers[index];
    if (!marker) return;
    var dull = this._isDullTag(marker.tag);
    var color = dull ? '#ff4d4f' : '#fa8c16';
    var suggestion = null;
    var editing = false;
    var overlay = el('div', 'modal-overlay show deai-overlay');
    overlay.innerHTML = '<div class="modal deai-popup">' +
      '<div class="deai-popup-head"><span class="deai-dot" style="background:' + color + '"></span>' +
      '<b>处理标记：<span style="color:' + color + '">' + (dull ? '无趣内容' : 'AI痕迹') + '</span></b></div>' +
      '<div class="small text-secondary">' + (dull ? 'AI 认为此段内容较为平淡，建议优化或删除'
        : 'AI 认为此段内容可能存在 AI 写作痕迹，建议修改使其更自然') + '</div>' +
      '<div class="deai-view"></div>' +
      '<textarea class="input deai-edit" rows="8" style="display:none"></textarea>' +
      '<div class="modal-actions deai-actions">' +
      '<button class="btn btn-outline btn-sm" data-deai="fix">🤖 自动修改</button>' +
      '<button class="btn btn-danger btn-sm" data-deai="delete">删除此段</button>' +
      '<button class="btn btn-outline btn-sm" data-deai="edit">修改内容</button>' +
      '<button class="btn btn-outline btn-sm" data-deai="cancel">取消</button>' +
      '<button class="btn btn-primary btn-sm" data-deai="keep">确认保留</button></div></div>';
    document.body.appendChild(overlay);
    var view = overlay.querySelector('.deai-view');
    var editor = overlay.querySelector('.deai-edit');
    var button = function (name) { return overlay.querySelector('[data-deai="' + name + '"]'); };
    var show = function (html) {
      view.textContent = '';
      view.appendChild(HtmlSanitizer.cleanFragment(html));
    };
    show(marker.content);
    editor.value = marker.content;
    var close = function () { overlay.remove(); };
    var finish = function (replacement) {
      self._replaceMarker(marker, replacement);
      close();
    };

    overlay.addEventListener('click', function (event) {
      if (event.target === overlay) close();
    });
    button('cancel').addEventListener('click', close);
    button('keep').addEventListener('click', function () {
      finish(suggestion !== null ? suggestion : marker.content);
    });
    button('delete').addEventListener('click', function () { finish(''); });
    button('edit').addEventListener('click', function () {
      if (editing) {
        finish(editor.value);
        return;
      }
      editing = true;
      editor.value = suggestion !== null ? suggestion : marker.content;
      editor.style.display = '';
      view.style.display = 'none';
      button('keep').style.display = 'none';
      button('delete').style.display = 'none';
      button('fix').style.display = 'none';
      button('edit').textContent = '保存修改';
    });
    button('fix').addEventListener('click', function () {
      var fix = button('fix');
      fix.disabled = true;
      fix.textContent = 'AI修改中...';
      return hostInvoke('develop_auto_fix', { old_text: marker.content, tag_type: marker.tag }).then(function (reply) {
        suggestion = (reply && reply.new_text) || marker.content;
        show(suggestion);
        view.classList.add('deai-view-suggested');
        var keep = button('keep');
        keep.textContent = '采用AI建议';
        keep.classList.add('deai-adopt');
        fix.disabled = false;
        fix.textContent = '🔄 重新修改';
      }, function (error) {
        alert(App.failText('自动修改失败: ', error));
        fix.disabled = false;
        fix.textContent = '🤖 自动修改';
      });
    });
    return overlay;
  }
});
